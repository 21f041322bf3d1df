// The form mesh view: loading through the frames' mesh helpers, the
// projection moved to the view's point, and the double-speed draw.
#include "engine/gui/gui_mesh_view.h"

#include "engine/gui/gui_space.h"
#include "engine/qvt/frames/frame_mesh.h"
#include "engine/qvt/fx/fog_params.h"
#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/animation.h"
#include "engine/qvt/scene/mesh_draw.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/mesh_queue.h"

gui_mesh_view_s::gui_mesh_view_s(float px, float py, const char* mesh_file, const char* animation_file,
                                 std::uint32_t view_flags, float speed)
    : x(px), y(py), flags(view_flags) {
    set_mesh(mesh_file);
    // The mesh comes first because loading the animation is given the mesh and its name. The view
    // starts out finished, so draw does nothing until finished is set to 0.
    set_animation(animation_file, 0, speed);
    platform::D3DXMatrixIdentity(&view);
    platform::D3DXMATRIX identity;
    platform::D3DXMatrixIdentity(&identity);
    set_projection(identity);
    finished = 1;
}

gui_mesh_view_s::~gui_mesh_view_s() {
    if (animation != nullptr) animation->Release();
    if (mesh != nullptr) mesh->Release();
}

bool gui_mesh_view_s::set_mesh(const char* name) {
    return frame_mesh_replace(mesh, animation, mesh_name, animation_name, name);
}

bool gui_mesh_view_s::set_animation(const char* name, std::int32_t mode, float speed) {
    return frame_animation_replace(mesh, animation, animation_name, name, mode, &speed, mesh_name);
}

void gui_mesh_view_s::set_projection(const platform::D3DXMATRIX& m) {
    projection = m;
    // On an 800 x 600 virtual screen the point (400, 300) adds no offset, while (0, 0) adds -1 in
    // x and +1 in y, the top left corner. The offset is worked out only here, so a later change of
    // x or y needs another call. A zero screen size leaves m's translation as it is.
    const float vw = static_cast<float>(gui_virtual_width()), vh = static_cast<float>(gui_virtual_height());
    // The point in virtual units becomes a clip-space offset, y down.
    if (vw > 0.0f) projection.m[3][0] += x * 2.0f / vw - 1.0f;
    if (vh > 0.0f) projection.m[3][1] -= y * 2.0f / vh - 1.0f;
}

void gui_mesh_view_s::draw(double dt) {
    if (mesh == nullptr || animation == nullptr || finished != 0) return;
    // A dt of 0.02 advances the animation by 0.04. The step that ends it is still drawn; later
    // calls return early.
    if (!animation->Advance(2.0 * dt)) finished = 1;
    platform::D3DXMATRIX identity;
    platform::D3DXMatrixIdentity(&identity);
    mesh->SetTransform(&identity, nullptr);
    // Follows Advance, so that the palette matches the new animation time.
    mesh->UpdatePalette(animation);
    FXSetProjectionMatrix(&projection);
    const FogParams_t fog;
    FXSetFog(&fog);
    MeshDrawBegin();
    FXSetViewMatrix(&view);
    MeshQueueBeginFrame(false);
    mesh->Draw(0, 0);
    // Opaque parts go before blended ones, which mix with what is already drawn behind them.
    MeshQueueFlushOpaque();
    MeshQueueFlushBlended(true);
    MeshQueueReset();
    MeshDrawEnd();
}

void gui_mesh_view_s::set_texture(RenderTextureObject_c* texture) {
    if (mesh == nullptr || mesh->mesh == nullptr) return;
    for (FXMaterial_c* material : mesh->mesh->body.materials)
        if (material != nullptr) material->SetParamTexture("texDiffuse", texture);
}

void gui_mesh_view_s::reset_texture() {
    RenderTextureObject_c* fallback = FXLockTexture("fxdefault.tga");
    set_texture(fallback);
    // Gives back the reference taken by the lock, once the materials have been handed the texture.
    if (fallback != nullptr) RenderReleaseObject(fallback);
    if (animation != nullptr) animation->Release();
    // Nulled so that the destructor does not release it again; draw then does nothing until
    // another animation is set.
    animation = nullptr;
    animation_name[0] = '\0';
}
