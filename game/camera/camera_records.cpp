/*
 * Converts the battle and hero camera records between their structs and raw bytes, and wraps those
 * bytes in storage files. Saving builds the files from the structs; loading passes an item through
 * one shared check of kind and exact size before bytes are copied into fields. The layouts are
 * plain in-memory floats, so reordering or adding a field changes the save format.
 */
#include "game/camera/camera_records.h"

#include "engine/servlib/storage/storage.h"
#include "game/core/achtung.h"

#include <cstring>

namespace {

// On failure data may still point at bytes of the wrong size, so callers must go by the return
// value alone.
bool record_bytes(const servlib::storage_item_base_c& item, const char* name, std::uint32_t expected,
                  const void*& data) {
    std::uint32_t size = 0;
    data = nullptr;
    // The kind is tested before the downcast; a folder leaves size at 0, and the message then
    // reports 0 bytes.
    if (item.kind() == servlib::storage_kind_file)
        data = static_cast<const servlib::storage_file_c&>(item).get_data(size);
    if (item.kind() != servlib::storage_kind_file || size != expected || data == nullptr) {
        DAchtung("camera save record \"%s\": %u bytes where %u belong; the camera is kept", name,
                 static_cast<unsigned>(size), static_cast<unsigned>(expected));
        return false;
    }
    return true;
}

}  // namespace

void arena_camera_record_s::write(std::vector<std::uint8_t>& out) const {
    // The struct is copied whole: 27 floats of 4 bytes make the 108, and the static_assert in the
    // header rules out padding.
    out.resize(kBytes);
    std::memcpy(out.data(), this, kBytes);
}

bool arena_camera_record_s::read(const void* data, std::uint32_t size) {
    if (data == nullptr || size != kBytes) {
        DAchtung("camera save record \"cam_ar\": %u bytes where %u belong; the camera is kept",
                 static_cast<unsigned>(size), static_cast<unsigned>(kBytes));
        return false;
    }
    // The cast to void* marks the raw copy as intended, since the default member values make the
    // struct non-trivial.
    std::memcpy(static_cast<void*>(this), data, kBytes);
    return true;
}

void arena_camera_record_s::save(servlib::storage_folder_c& folder) const {
    std::vector<std::uint8_t> bytes;
    write(bytes);
    folder.add(new servlib::storage_file_c("cam_ar", bytes.data(), kBytes));
}

bool arena_camera_record_s::load(const servlib::storage_item_base_c& item) {
    const void* data = nullptr;
    if (!record_bytes(item, "cam_ar", kBytes, data)) return false;
    return read(data, kBytes);
}

void hero_camera_record_s::write_d1(std::vector<std::uint8_t>& out) const {
    out.resize(kD1Bytes);
    std::memcpy(out.data(), params.fields(), sizeof params);
    const float tail[3] = {yaw, pitch, fov};
    // The 12 parameters fill bytes 0 to 47, so yaw, pitch and field of view land at 48, 52 and 56;
    // read_d1 must mirror this.
    std::memcpy(out.data() + sizeof params, tail, sizeof tail);
}

bool hero_camera_record_s::read_d1(const void* data, std::uint32_t size) {
    if (data == nullptr || size != kD1Bytes) {
        DAchtung("camera save record \"d1\": %u bytes where %u belong; the camera is kept",
                 static_cast<unsigned>(size), static_cast<unsigned>(kD1Bytes));
        return false;
    }
    std::memcpy(params.fields(), data, sizeof params);
    float tail[3];
    std::memcpy(tail, static_cast<const std::uint8_t*>(data) + sizeof params, sizeof tail);
    yaw = tail[0], pitch = tail[1], fov = tail[2];
    return true;
}

void hero_camera_record_s::save(servlib::storage_folder_c& folder) const {
    auto* record = new servlib::storage_folder_c("cam_lah");
    std::vector<std::uint8_t> d1;
    write_d1(d1);
    record->add(new servlib::storage_file_c("d1", d1.data(), kD1Bytes));
    float d2[8];
    std::memcpy(d2, look_at, sizeof look_at);
    std::memcpy(d2 + 4, hero, sizeof hero);
    record->add(new servlib::storage_file_c("d2", d2, kD2Bytes));
    folder.add(record);
}

hero_camera_record_s::loaded_s hero_camera_record_s::load(const servlib::storage_item_base_c& item) {
    loaded_s found;
    // A plain file is itself taken as "d1"; for a folder the pointer is replaced by the child of
    // that name, or null if there is none.
    const servlib::storage_item_base_c* d1 = &item;
    if (item.kind() == servlib::storage_kind_folder) {
        const auto& folder = static_cast<const servlib::storage_folder_c&>(item);
        d1 = folder.find_item("d1");
        if (const servlib::storage_item_base_c* d2 = folder.find_item("d2")) {
            const void* data = nullptr;
            if (record_bytes(*d2, "d2", kD2Bytes, data)) {
                float values[8];
                std::memcpy(values, data, sizeof values);
                std::memcpy(look_at, values, sizeof look_at);
                std::memcpy(hero, values + 4, sizeof hero);
                found.has_d2 = true;
            } else {
                // Reading goes on after a refusal, so a good "d1" can still be filled in beside a
                // bad "d2"; the caller has to check refused as well as the has_ flags.
                found.refused = true;
            }
        }
    }
    // A missing "d1" is no refusal; has_d1 just stays false.
    if (d1 != nullptr) {
        const void* data = nullptr;
        if (record_bytes(*d1, "d1", kD1Bytes, data))
            found.has_d1 = read_d1(data, kD1Bytes);
        else
            found.refused = true;
    }
    return found;
}
