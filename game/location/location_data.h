// location_data_c: what a visited location (an adventure map or a battle
// arena) keeps while it is not loaded and what goes into a save game: its
// flags, two random seeds, its client list, and the folders other parts of
// the location fill and read back (logic timers, monorails, passability
// bytes, atoms without a client, landscape, cross-references). The session
// data owns one per visited location; the arena's battle data derives from
// it. location_map_data_c is the adventure-map kind, which chooses its fresh
// seeds once.
//
// Client records are saved packed: their folders gathered under one unnamed
// folder, written in the binary storage form and packed as an "slcb" block
// ("clb"). A "clb" loaded and not yet applied is kept as it came and written
// back unchanged.
//
// (Other places call capture store_location.)
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/fixed_string.h"
#include "engine/servlib/files/path.h"  // str_c
#include "engine/servlib/text/str.h"

class client_base_c;
class client_c;
class game_location_c;

// Flag bits (the whole word is saved and restored).
enum : std::uint32_t {
    LOCDATA_CLIENTS_PENDING = 0x02,
    LOCDATA_TIMERS_PENDING = 0x04,
    LOCDATA_MONORAILS_PENDING = 0x08,
    LOCDATA_PASSABILITY_PENDING = 0x10,
    LOCDATA_OFFLINE_PENDING = 0x20,
    LOCDATA_SEEDS_CHOSEN = 0x40,
    LOCDATA_EMBRYOS_PLACED = 0x80,  // the location's embryo records have placed their objects
};

// What a location data needs of the session data that owns it.
class location_data_owner_c {
public:
    // The value every location data hands to the clients it lists.
    virtual std::uint32_t list_handle() const = 0;
    // The session's first random seed.
    virtual std::uint32_t first_seed() const = 0;

protected:
    ~location_data_owner_c() = default;
};

class location_data_c {
public:
    location_data_c(location_data_owner_c* owner, const char* name);
    location_data_c(const location_data_c&) = delete;
    location_data_c& operator=(const location_data_c&) = delete;
    virtual ~location_data_c();

    virtual void remove_client(client_base_c* client);
    // Unlinks every live client (the stored records stay): their location
    // is going away with its atoms.
    void forget_live_clients();
    virtual void add_client(client_base_c* client);
    // Reads the save form, taking over the folder's "clb" (or "clients")
    // item; the session's loaded location of this name then takes this
    // data and gets its state back (apply). A folder that fails
    // check_folder is refused before anything changes (false).
    virtual bool load(servlib::storage_folder_c& folder);
    // The save form, a new folder named after the location; null when a
    // client's save failed.
    virtual std::unique_ptr<servlib::storage_folder_c> save(servlib::storage_folder_c* context, std::uint32_t mode);

    // Checks a save form without changing anything: every item this record
    // reads has the kind it must have. False with the offending item's name
    // in *where.
    static bool check_folder(const servlib::storage_folder_c& folder, std::string* where);

    bool is_listed(const client_base_c* client) const;
    // Hands the pending state back to the loaded location: the monorails'
    // state ("mnr"), the saved states of atoms without a client ("nla"),
    // then the clients: the packed
    // records unpacked (damaged ones are recorded under
    // "corrupted_locations" in the game variables and the location's own
    // clients listed instead), the loaded atoms' clients matched with their
    // records by uid and atom name and loaded from them, atoms with a client
    // no record claims removed, the other records' atoms made anew
    // (client_revive), each client bound to its logic unit and listed, and
    // the relations of "pfd" linked again; then the logic timers ("lts",
    // while a session takes them) and the explored bytes ("ats"). Without a
    // location only the packed records are unpacked.
    void apply(game_location_c* location);
    // Copies the live state of the loaded location into the record: the
    // atoms' dimming reset, the cross-references emptied, the passability
    // field's explored bytes ("ats"), the landscape's state, the saved
    // states of atoms without a client that can be switched off ("nla"),
    // the logic timers of the location's units ("lts", through the session
    // port) and the monorails' state ("mnr"); each sets its pending bit.
    // Mode goes to the atoms' saves.
    void capture(game_location_c* location, std::uint32_t mode);
    // Turns the live clients into stored records as the location goes: each
    // one to be saved is saved (cross-references into pfd) into a new stored
    // record at its place in the list; every live client leaves the list and
    // its unit keeps the uid of its map object instead. Stored records stay.
    void freeze_clients();
    // Lists every client of the location that binds its logic unit.
    void register_location_clients(game_location_c& location);
    // The "stream" text of the landscape folder (empty when absent).
    void get_landscape_stream(zv::FixedString<128>& out) const;

    // Seeds from the name: spread of the name's library checksum, and of it
    // plus one.
    static std::uint32_t name_seed1(const char* name);
    static std::uint32_t name_seed2(const char* name);

    const servlib::str_c& name() const { return name_; }
    client_base_c* client_head() const { return client_head_; }
    client_base_c* client_tail() const { return client_tail_; }
    const servlib::storage_file_c* packed_clients() const { return packed_clients_.get(); }

    servlib::storage_folder_c pfd;
    servlib::storage_folder_c lts;
    servlib::storage_folder_c mnr;
    servlib::storage_folder_c ats;
    servlib::storage_folder_c nla;
    servlib::storage_folder_c landscape;
    std::uint32_t seed1 = 0;
    std::uint32_t seed2 = 0;
    std::uint32_t flags = 0;
    game_location_c* location = nullptr;
    location_data_owner_c* owner = nullptr;

protected:
    // Unlinks and deletes every stored record.
    void delete_stored_clients();
    // Appends (without marking) a record at the tail.
    void link_tail(client_base_c* client);

private:
    // False when the packed records were damaged.
    bool unpack_clients(const char* location_name);
    void capture_offline_atoms(game_location_c& location, std::uint32_t mode);
    void restore_offline_atoms(game_location_c& location);
    void restore_clients(game_location_c& location);
    // A client taken back: listed, its unit in the location's box list when
    // its "flags" ask for it, armies' and characters' map icons refreshed,
    // a box's minimap mark refreshed (a box client on another atom class is
    // fatal).
    void take_in(game_location_c& location, client_c& client);

    std::unique_ptr<servlib::storage_file_c> packed_clients_;
    servlib::str_c name_;
    client_base_c* client_head_ = nullptr;
    client_base_c* client_tail_ = nullptr;
};

class location_map_data_c final : public location_data_c {
public:
    using location_data_c::location_data_c;

    bool load(servlib::storage_folder_c& folder) override;
    std::unique_ptr<servlib::storage_folder_c> save(servlib::storage_folder_c* context, std::uint32_t mode) override;
    // Chooses fresh seeds the first time (from the session's first seed and
    // the clock), then applies the pending state.
    void activate(game_location_c* location);
};

// Packs client record folders (children of records) into a "clb" block:
// "slcb", u32 plain size, u32 packed size, zlib data at level 9. False when
// packing failed.
bool pack_client_records(const servlib::storage_folder_c& records, servlib::buf_granula_c& out);
