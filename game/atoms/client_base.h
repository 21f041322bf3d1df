// Client records: the rule companions of a location's atoms, as the location
// data keeps them in its client list. client_base_c is the root (flags and
// the list links); client_anabiosis_c is the stored form of a client whose
// location is not loaded: it keeps only the client's saved folder. The live
// client (client_c, with its atom and logic unit) derives from client_base_c
// as well.
//
// (Other places call save_sorted save_to_folder.)
#pragma once

#include <cstdint>
#include <memory>

namespace servlib {
class storage_folder_c;
}

// Client flag bits the location data reads.
enum : std::uint32_t {
    CLIENT_LISTED = 0x100,
    CLIENT_HERO = 0x400,
    CLIENT_STORED = 0x800,
};

class client_c;

class client_base_c {
public:
    client_base_c() = default;
    client_base_c(const client_base_c&) = delete;
    client_base_c& operator=(const client_base_c&) = delete;
    virtual ~client_base_c() = default;

    // Writes the client's state into folder; pfd takes cross-references
    // (null: none are written), parent is the caller's scratch folder, full
    // the save mode. False when the client could not be saved.
    virtual bool save(servlib::storage_folder_c* pfd, servlib::storage_folder_c* parent,
                      servlib::storage_folder_c& folder, std::uint32_t full) = 0;
    // Whether the client is to be saved with its location (live clients ask
    // their atom; stored records always are).
    virtual bool is_persistent() const { return true; }
    // The live client this is, or null (a stored record): the contact walks
    // ask it of every list entry, where a checked cast would cost more than
    // the shape tests.
    virtual client_c* as_client() { return nullptr; }

    // Called by the location data when it links and unlinks the client.
    void mark_listed(std::uint32_t stamp) {
        list_stamp = stamp;
        flags |= CLIENT_LISTED;
    }
    void unmark_listed() { flags &= ~CLIENT_LISTED; }
    bool is_stored() const { return (flags & CLIENT_STORED) != 0; }

    std::uint32_t flags = 0;
    client_base_c* prev = nullptr;
    client_base_c* next = nullptr;
    std::uint32_t list_stamp = 0;
};

class client_anabiosis_c final : public client_base_c {
public:
    // Takes over the client's saved folder.
    explicit client_anabiosis_c(std::unique_ptr<servlib::storage_folder_c> stored);
    ~client_anabiosis_c() override;

    // Copies the stored folder's children into folder.
    bool save(servlib::storage_folder_c* pfd, servlib::storage_folder_c* parent, servlib::storage_folder_c& folder,
              std::uint32_t full) override;

    const servlib::storage_folder_c& stored() const { return *stored_; }

private:
    std::unique_ptr<servlib::storage_folder_c> stored_;
};
