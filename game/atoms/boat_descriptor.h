// boat_descriptor_c: the session-wide record of a boat, which lets a boat
// leave its home location and be made again wherever the session says it
// is. The session data keeps one per boat and saves it ("o" uid, "u"
// number, "l" location, "i" the boat's atom record).
//
// (Other places call it boat_record.)
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/servlib/storage/storage.h"

class atom_boat_c;
class atom_c;
class client_hero_c;
class game_location_c;

class boat_descriptor_c {
public:
    // The record becomes a copy of the folder's children; uid its "uid".
    void from_atom_record(const servlib::storage_folder_c& folder);
    // A new unnamed folder: "o", "u", "l", then "i".
    std::unique_ptr<servlib::storage_folder_c> save() const;
    void load(const servlib::storage_folder_c& folder);
    // Whether a saved folder has the kinds load reads; false names the item.
    static bool check_folder(const servlib::storage_folder_c& folder, std::string* where);
    // Makes the boat in the location from the record: the atom of the
    // record's "tag" (with its "ovs") under the uid; on a map its "pos"
    // becomes the free place the field finds for the boat near it; a unit
    // cloned from the atom's main "lutemplate", bound to the client and
    // added to the server; the infobox texts "txth"/"txtm"; the number; the
    // start and the show effect. Without a class, a definition or a
    // created or added atom nothing happens; an empty or unknown template,
    // a failed clone or a refused add-client command take the atom out
    // again (the template cases and the command reported). The new atom,
    // or null.
    atom_c* spawn(game_location_c* location);

    std::string location;
    std::uint32_t number = 0;
    std::uint32_t uid = 0;
    servlib::storage_folder_c record;
};

// The hero's boat made beside the hero (the developer's "boat" command):
// nothing on an arena or while the hero rides; the atom "boat_heroship01.atom"
// (else the core's default boat) under the location's next uid, at the free
// place nearest the hero within 10, turned to face the hero, at its
// "spawnscale"; a unit cloned from its "lutemplate", bound and added to the
// server (as a record's boat). The boat then takes the owner id the callback
// gives (asked only on success), is started and shown, and every other boat
// of the location with that owner id is deactivated and, unless the location
// is being destroyed, taken off it: the hero owns one boat. The new boat, or
// null (a failure after the atom was made takes it out again).
atom_boat_c* spawn_hero_boat(game_location_c& location, client_hero_c& hero,
                             const std::function<std::uint32_t()>& owner_id);
