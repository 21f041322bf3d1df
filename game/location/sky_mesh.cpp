#include "game/location/sky_mesh.h"

#include <cstdlib>
#include <cstring>

#include "engine/qvt/render/texture_quality.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/servlib/storage/storage.h"

location_skymesh_c::~location_skymesh_c() { release_meshes(); }

void location_skymesh_c::release_meshes() {
    for (sky_entry_s& e : entries_) {
        if (e.mesh != nullptr) e.mesh->Release();
        e.mesh = nullptr;
    }
}

void location_skymesh_c::load(const servlib::storage_folder_c& folder) {
    const servlib::storage_folder_c* sky = folder.find_folder("skymesh");
    if (sky == nullptr) return;
    for (std::uint32_t i = 0; i < sky->count(); ++i) {
        const servlib::storage_item_base_c* child = sky->get(i);
        if (child->kind() == servlib::storage_kind_folder || std::strcmp(child->name().c_str(), "key") != 0) continue;
        sky_entry_s entry;
        const servlib::str_c text = child->get_str();
        if (const char* slash = std::strchr(text.c_str(), '/')) {
            const std::string number(text.c_str(), static_cast<std::size_t>(slash - text.c_str()));
            entry.number = std::strtof(number.c_str(), nullptr);
            const char* name_end = std::strchr(slash + 1, '/');
            entry.mesh_name = name_end != nullptr
                                  ? servlib::str_c(std::string(slash + 1, static_cast<std::size_t>(name_end - slash - 1)).c_str())
                                  : servlib::str_c(slash + 1);
        }
        entries_.push_back(std::move(entry));
    }
    skyoff = folder.get_float("skyoff", 1.4f);
    skyfogo = folder.get_float("skyfogo", -2.0f);
    skyfogh = folder.get_float("skyfogh", 1.0f);
}

void location_skymesh_c::create_meshes() {
    for (sky_entry_s& e : entries_) {
        if (e.mesh != nullptr || e.mesh_name.length() == 0) continue;
        RenderSetLoadQualityClass(4);
        e.mesh = MeshInstance_c::Create(e.mesh_name.c_str(), 0);
        RenderClearLoadQualityClass();
        if (e.mesh != nullptr) e.mesh->SetTransform(nullptr, nullptr);
    }
}

std::int32_t location_skymesh_c::choose(std::size_t entries, std::int32_t a, std::int32_t b, float t,
                                        sky_draw_s out[2]) {
    if (entries == 0 || entries > 2) return 0;
    if (entries == 1) {
        out[0] = sky_draw_s{0, 1.0f};
        return 1;
    }
    constexpr std::int32_t night = 0, day = 1;
    if (a == 3 && b == 3) {
        out[0] = sky_draw_s{night, 1.0f};
        return 1;
    }
    if (a == 3 && b == 0) {
        out[0] = sky_draw_s{day, t};
        out[1] = sky_draw_s{night, 1.0f - t};
        return 2;
    }
    if ((a == 0 && (b == 0 || b == 1)) || (a == 1 && (b == 1 || b == 2)) || (a == 2 && b == 2)) {
        out[0] = sky_draw_s{day, 1.0f};
        return 1;
    }
    if (a == 2 && b == 3) {
        out[0] = sky_draw_s{night, t};
        out[1] = sky_draw_s{day, 1.0f - t};
        return 2;
    }
    return 0;
}

platform::D3DXVECTOR4 location_skymesh_c::fog_info() const {
    return platform::D3DXVECTOR4{0.000001f, skyfogh + skyfogo, 1.0f / skyfogh, 1024.0f};
}
