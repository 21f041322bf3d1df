// servlib::pack_collection_c: an ordered set of mounted packs searched in
// order, with the table of the file handles it has given out.
//
// Search order: priority, highest first; then the archive's last-write time,
// newest first; then the order of adding. Handles name packs by index, so
// packs must not be added, removed or reordered while handles are open.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/servlib/pack/zip.h"

namespace servlib {

class pack_collection_c {
public:
    pack_collection_c() = default;
    ~pack_collection_c();
    pack_collection_c(const pack_collection_c&) = delete;
    pack_collection_c& operator=(const pack_collection_c&) = delete;

    // The pack of that file; a file already added returns its pack unchanged.
    // Null when the file cannot be opened or does not start with "PK". The
    // archive itself is not opened here.
    pack_file_c* add_pack(const char* name, std::int32_t priority);
    // Opens every pack; packs that fail are dropped. True when one opened.
    bool open_all();
    // Closes and deletes every pack. Handles still open become invalid.
    void close_all();
    void remove_pack(const char* name);
    // Every file of every pack, higher-priority packs first. A pack whose
    // walk is stopped by the callback ends the walk ("invalid pack file" goes
    // to the warning hook); the result is then false.
    bool EnumAllFiles(const pack_enum_callback& callback);

    pack_handle_t open_file(const char* path);
    pack_handle_t open_file_in_pack(const char* pack_name, const char* path);
    bool close_file(pack_handle_t handle);
    // A handle this collection did not give out (or already closed) is
    // reported through the error hook and refused: false, or 0 for the size.
    bool read(pack_handle_t handle, void* buffer, std::uint32_t n);
    bool seek(pack_handle_t handle, std::int32_t offset, int origin);
    std::uint32_t file_size(pack_handle_t handle);

    std::uint32_t pack_count() const { return static_cast<std::uint32_t>(packs_.size()); }
    pack_file_c* pack(std::uint32_t index) const {
        return index < packs_.size() ? packs_[index].get() : nullptr;
    }
    std::uint32_t open_handle_count() const { return static_cast<std::uint32_t>(handles_.size()); }

private:
    struct pack_handle_s {
        pack_handle_t pack_handle;
        std::uint32_t pack_index;
    };

    pack_handle_t wrap(pack_handle_t pack_handle, std::uint32_t pack_index);
    // The open record behind a handle, or null (reported) when unknown.
    pack_handle_s* lookup(pack_handle_t handle) const;

    std::vector<std::unique_ptr<pack_file_c>> packs_;
    std::vector<std::unique_ptr<pack_handle_s>> handles_;
};

}  // namespace servlib
