/*
 * Holds a client's saved folder unchanged and copies it out again when the client list is saved.
 */
#include "game/atoms/client_base.h"

#include "engine/servlib/storage/storage.h"

// A null argument becomes an empty folder, so save() and stored() can dereference stored_
// unchecked.
client_anabiosis_c::client_anabiosis_c(std::unique_ptr<servlib::storage_folder_c> stored)
    : stored_(stored ? std::move(stored) : std::make_unique<servlib::storage_folder_c>()) {
    flags |= CLIENT_STORED;
}

client_anabiosis_c::~client_anabiosis_c() = default;

bool client_anabiosis_c::save(servlib::storage_folder_c*, servlib::storage_folder_c*, servlib::storage_folder_c& folder,
                              std::uint32_t) {
    folder.copy_from(*stored_);
    return true;
}
