/*
 * Keeps a location's sky meshes and draws them with weights that follow the hour. load fills
 * entries_ from storage, create_meshes then makes the instances, and draw turns the hour into two
 * phase keys and a blend, lets choose pick up to two entries and hands them to draw_mesh. The
 * order of the entries in storage matters, because choose takes them by position. The instances
 * belong to entries_ and are released by the destructor.
 */
#include "game/location/sky_mesh.h"

#include <cstdlib>
#include <cstring>

#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/texture_quality.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/mesh_draw.h"
#include "game/core/daytime.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/servlib/storage/storage.h"

location_skymesh_c::~location_skymesh_c() { release_meshes(); }

void location_skymesh_c::release_meshes() {
    for (sky_entry_s& e : entries_) {
        if (e.mesh != nullptr) e.mesh->Release();
        // Nulling the pointer makes a second call harmless and lets create_meshes build the entry
        // again from its kept name.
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
            // The text "2.5/sky_a/x" gives number 2.5 and mesh name "sky_a": the name stops at a
            // second '/', or runs to the end of the text without one.
            const std::string number(text.c_str(), static_cast<std::size_t>(slash - text.c_str()));
            entry.number = std::strtof(number.c_str(), nullptr);
            const char* name_end = std::strchr(slash + 1, '/');
            entry.mesh_name = name_end != nullptr
                                  ? servlib::str_c(std::string(slash + 1, static_cast<std::size_t>(name_end - slash - 1)).c_str())
                                  : servlib::str_c(slash + 1);
        }
        // Appended even when the text had no '/', so that the entries after it keep their
        // positions and with them their night or day role.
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

// Key 3 counts as night and keys 0 to 2 as day, so only the steps 3 to 0 and 2 to 3 cross-fade,
// the incoming sky with t and the outgoing one with 1 - t. Keys 3 and 0 with t = 0.25 give day
// 0.25 and night 0.75. A pair that is no such step, like 0 and 2, draws nothing, while a single
// entry ignores the keys.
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

// With skyfogh 1 and skyfogo -2 this gives (0.000001, -1, 1, 1024). It is worked out for each mesh
// drawn, so changed fields show at the next draw.
platform::D3DXVECTOR4 location_skymesh_c::fog_info() const {
    return platform::D3DXVECTOR4{0.000001f, skyfogh + skyfogo, 1.0f / skyfogh, 1024.0f};
}

void location_skymesh_c::draw(float hour, platform::D3DXMATRIX& view, const platform::D3DXMATRIX& projection) {
    const daytime_sources_s& sources = daytime_sources();
    const scene_light_keys_s fallback;
    const scene_light_keys_s& keys = sources.light_keys != nullptr ? *sources.light_keys() : fallback;
    std::int32_t a = 3, b = 3;
    float t = 0.0f;
    get_daytime_blend(keys, hour, &a, &b, &t);
    sky_draw_s chosen[2];
    const std::int32_t n = choose(entries_.size(), a, b, t, chosen);
    for (std::int32_t i = 0; i < n; ++i) {
        MeshInstance_c* mesh = entries_[static_cast<std::size_t>(chosen[i].entry)].mesh;
        if (mesh != nullptr) draw_mesh(mesh, chosen[i].opacity, view, projection);
    }
}

void location_skymesh_c::draw_mesh(MeshInstance_c* mesh, float opacity, platform::D3DXMATRIX& view,
                                   const platform::D3DXMATRIX& projection) {
    // Copied by value, so that the FX setters below cannot change what is put back at the end.
    const platform::D3DXMATRIX saved_view = *FXGetViewMatrix();
    const platform::D3DXMATRIX saved_projection = *FXGetProjectionMatrix();

    MeshDrawBegin();
    FXSetLighting(Vec4_t{0.0f, -1.0f, 0.0f, 1.0f}, Vec4_t{1.0f, 1.0f, 1.0f, 1.0f}, Vec4_t{1.0f, 1.0f, 1.0f, 1.0f},
                  1.0f, nullptr);
    FXSetFog(nullptr);

    // The sky follows the camera: its passes draw it translated there, the
    // instance itself stays at the origin, and the view keeps only its
    // rotation with the sky's own height offset.
    platform::D3DXMATRIX world;
    platform::D3DXMatrixTranslation(&world, camera[0], camera[1], camera[2]);
    RenderSetTransform(platform::D3DTS_WORLD, &world);
    mesh->SetTransform(nullptr, nullptr);
    // This writes into the caller's matrix. In a cross-fade the second mesh sets the same three
    // values again, so both skies sit at one height.
    view._41 = 0.0f;
    view._42 = skyoff;
    view._43 = 0.0f;
    FXSetViewMatrix(&view);
    FXSetProjectionMatrix(&projection);
    mesh->SetAlpha(opacity);

    const platform::D3DXVECTOR4 fog = fog_info();
    const float fog_values[4] = {fog.x, fog.y, fog.z, fog.w};
    if (Mesh_c* body = mesh->mesh)
        for (FXMaterial_c* material : body->body.materials)
            if (material != nullptr) material->SetParamFloat4("fogInfo", fog_values);

    // With depth writes on, the sky would hide scenery drawn later behind its surface. They are
    // switched on again outright, whatever they were before the call.
    RenderSetRenderState(platform::D3DRS_ZWRITEENABLE, 0);
    MeshDrawInstanceImmediateNoAnim(mesh, false);
    RenderSetRenderState(platform::D3DRS_ZWRITEENABLE, 1);
    MeshDrawEnd();

    FXSetViewMatrix(&saved_view);
    FXSetProjectionMatrix(&saved_projection);
}
