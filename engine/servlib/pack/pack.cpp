/*
 * Finds files across several zip archives and routes reads to the archive that holds them.
 * add_pack() only checks an archive and puts it in order, open_all() has each one build its index,
 * and open_file() then asks them in list order. The caller's handle is the address of a record
 * from wrap() that pairs the pack's own handle with the pack's index; read(), seek() and
 * file_size() resolve it through lookup(). packs_ and handles_ change without a lock, so callers
 * must serialise their calls.
 */
#include "engine/servlib/pack/pack.h"

#include <cstring>

#include "engine/servlib/servlib.h"
#include "platform/win/file_io.h"

namespace servlib {

namespace {

constexpr const char* kUnit = "servpackcol";

}  // namespace

pack_collection_c::~pack_collection_c() {
    close_all();
}

pack_file_c* pack_collection_c::add_pack(const char* name, std::int32_t priority) {
    if (name == nullptr) return nullptr;
    for (const auto& p : packs_)
        if (p->name() == name) return p.get();

    using namespace platform;
    HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    FILETIME time{};
    // This handle serves only the "PK" check and the timestamp; the pack opens the archive again
    // by name in its own open().
    const bool zip = is_zip_file(file, &time);
    CloseHandle(file);
    if (!zip) return nullptr;

    auto pack = std::make_unique<zip_file_c>(name, priority);
    pack->set_file_time(fileTimeValue(time));
    std::size_t at = 0;
    // Stops at the first pack that must come after the new one. With (priority 10, time 50) and
    // (5, 40) in the list, a new (5, 60) goes to index 1 and a new (5, 40) to index 2, since equal
    // times keep the order of adding.
    while (at < packs_.size()) {
        const pack_file_c& p = *packs_[at];
        if (p.priority() < priority || (p.priority() == priority && pack->file_time() > p.file_time()))
            break;
        ++at;
    }
    return packs_.insert(packs_.begin() + static_cast<std::ptrdiff_t>(at), std::move(pack))->get();
}

bool pack_collection_c::open_all() {
    bool any = false;
    for (std::size_t i = 0; i < packs_.size();) {
        if (packs_[i]->open()) {
            any = true;
            ++i;
        } else {
            // The next pack slides into place i, so i must not advance here.
            packs_.erase(packs_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    return any;
}

void pack_collection_c::close_all() {
    for (auto& p : packs_) p->close();
    while (!packs_.empty()) packs_.pop_back();  // last first
}

void pack_collection_c::remove_pack(const char* name) {
    if (name == nullptr) return;
    for (auto it = packs_.begin(); it != packs_.end(); ++it)
        if ((*it)->name() == name) {
            packs_.erase(it);
            return;
        }
}

bool pack_collection_c::EnumAllFiles(const pack_enum_callback& callback) {
    for (auto& p : packs_) {
        if (!p->enum_all(callback)) {
            // The library sits below the engine log: its warning hook is how
            // this reaches the log (the game logs hook texts as errors).
            if (warning_hook) warning_hook("invalid pack file");
            return false;
        }
    }
    return true;
}

// Each record has its own allocation, so its address, which is the handle, stays the same when
// handles_ grows or close_file() moves the owning pointer.
pack_handle_t pack_collection_c::wrap(pack_handle_t pack_handle, std::uint32_t pack_index) {
    handles_.push_back(std::make_unique<pack_handle_s>(pack_handle_s{pack_handle, pack_index}));
    return reinterpret_cast<pack_handle_t>(handles_.back().get());
}

// The first pack that can open the path hides the same path in later ones. A pack that has the
// entry but cannot unpack it returns the invalid handle too, so the search goes on.
pack_handle_t pack_collection_c::open_file(const char* path) {
    for (std::size_t i = 0; i < packs_.size(); ++i) {
        pack_handle_t h = packs_[i]->open_file(path);
        if (h != pack_invalid_handle) return wrap(h, static_cast<std::uint32_t>(i));
    }
    return pack_invalid_handle;
}

pack_handle_t pack_collection_c::open_file_in_pack(const char* pack_name, const char* path) {
    if (pack_name == nullptr) return pack_invalid_handle;
    for (std::size_t i = 0; i < packs_.size(); ++i) {
        if (packs_[i]->name() != pack_name) continue;
        pack_handle_t h = packs_[i]->open_file(path);
        return h == pack_invalid_handle ? pack_invalid_handle : wrap(h, static_cast<std::uint32_t>(i));
    }
    return pack_invalid_handle;
}

// The given value is only compared with the records' addresses and never followed, so a closed or
// foreign handle can be passed in.
pack_collection_c::pack_handle_s* pack_collection_c::lookup(pack_handle_t handle) const {
    for (const auto& h : handles_)
        if (reinterpret_cast<pack_handle_t>(h.get()) == handle) {
            // Records outlive their packs after close_all(), so the index is checked before
            // callers use it on packs_.
            if (h->pack_index < packs_.size()) return h.get();
            if (error_hook) error_hook("get: out of range of array");
            return nullptr;
        }
    report_assertion(kUnit, __LINE__);
    return nullptr;
}

bool pack_collection_c::close_file(pack_handle_t handle) {
    for (std::size_t i = 0; i < handles_.size(); ++i) {
        if (reinterpret_cast<pack_handle_t>(handles_[i].get()) != handle) continue;
        // The pack is told first, because the record holding its handle is overwritten below. If
        // the index no longer names a pack, only the record is dropped and the call still
        // succeeds.
        if (handles_[i]->pack_index < packs_.size())
            packs_[handles_[i]->pack_index]->close_file(handles_[i]->pack_handle);
        // Swap removal: the last record takes the freed place.
        handles_[i] = std::move(handles_.back());
        handles_.pop_back();
        return true;
    }
    return false;
}

bool pack_collection_c::read(pack_handle_t handle, void* buffer, std::uint32_t n) {
    pack_handle_s* h = lookup(handle);
    return h && packs_[h->pack_index]->read(h->pack_handle, buffer, n);
}

bool pack_collection_c::seek(pack_handle_t handle, std::int32_t offset, int origin) {
    pack_handle_s* h = lookup(handle);
    return h && packs_[h->pack_index]->seek(h->pack_handle, offset, origin);
}

std::uint32_t pack_collection_c::file_size(pack_handle_t handle) {
    pack_handle_s* h = lookup(handle);
    return h ? packs_[h->pack_index]->size(h->pack_handle) : 0;
}

}  // namespace servlib
