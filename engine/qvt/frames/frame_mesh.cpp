/*
 * Loads one mesh instance and its animation, places the mesh over the object's rectangle and draws
 * it with its own light and camera. The projection, rotation and light setters only store values;
 * apply_settings() turns the geometry into the instance transform and, in the perspective modes,
 * into the projection and view matrices that update() hands to the renderer. update() both
 * advances the animation and draws, so it belongs between begin_render_state() and
 * end_render_state(). The mesh name outlives a released instance, which lets restore_resources()
 * build it again and refit it.
 */
#include "engine/qvt/frames/frame_mesh.h"

#include "engine/qvt/frames/frame_util.h"
#include "engine/qvt/frames/frames_module.h"
#include "engine/qvt/fx/fog_params.h"
#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/scene/animation.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/mesh_draw.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/mesh_queue.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace frame_mesh_impl {

using platform::D3DXMATRIX;
using platform::D3DXVECTOR4;

D3DXMATRIX identity() {
    D3DXMATRIX m;
    platform::D3DXMatrixIdentity(&m);
    return m;
}

D3DXMATRIX scaling(float x, float y, float z) {
    D3DXMATRIX m;
    platform::D3DXMatrixScaling(&m, x, y, z);
    return m;
}

// Animation files are ".bsa" or ".bca" (any case); the scene layer treats any
// other name as a program error, while here it comes from a description
// script: such a name is an animation that cannot be had.
bool animation_file_name(const char* name) {
    // "walk.BCA" has n = 8, its dot at index 4, and passes once the last three letters are
    // lowered; a bare ".bsa" of four characters passes too.
    const std::size_t n = std::strlen(name);
    if (n < 4 || name[n - 4] != '.') return false;
    // The cast keeps a negative char out of tolower, where it would be undefined behaviour.
    const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    const char a = lower(name[n - 3]), b = lower(name[n - 2]), c = lower(name[n - 1]);
    return a == 'b' && (b == 's' || b == 'c') && c == 'a';
}

}  // namespace frame_mesh_impl

using namespace frame_mesh_impl;

// The starting colour is white with an alpha byte of 0, and update() takes the instance's alpha
// from that byte.
FrameMesh_c::FrameMesh_c() : FrameObject_c(FRAME_KIND_MESH) {
    platform::D3DXMatrixIdentity(&projection_matrix_);
    platform::D3DXMatrixIdentity(&view_matrix_);
    set_colour(0x00FFFFFFu);
}

FrameMesh_c::~FrameMesh_c() {
    drop_animation();
    drop_instance();
}

void FrameMesh_c::drop_animation() {
    if (animation_ != nullptr) animation_->Release();
    animation_ = nullptr;
}

// Leaves mesh_name_ alone, because restore_resources() needs it to make the instance again.
void FrameMesh_c::drop_instance() {
    if (instance_ != nullptr) instance_->Release();
    instance_ = nullptr;
}

// The animation goes together with the old mesh, since its bone count was checked against that
// mesh only. Callers therefore set the mesh first and the animation after it.
bool frame_mesh_replace(MeshInstance_c*& instance, Animation_c*& animation, char (&mesh_name)[64],
                        char (&anim_name)[64], const char* name) {
    if (name == nullptr) name = "";
    if (instance != nullptr && std::strcmp(name, mesh_name) == 0) return true;
    frame_copy_cut(mesh_name, 63, name);
    if (animation != nullptr) animation->Release();
    animation = nullptr;
    anim_name[0] = '\0';
    if (instance != nullptr) instance->Release();
    instance = nullptr;
    // When loading is not allowed the name is already stored, so a later restore_resources() can
    // make the instance.
    if (texture_loading_allowed() && mesh_name[0] != '\0') instance = MeshInstance_c::Create(mesh_name, 0);
    return instance != nullptr;
}

bool frame_animation_replace(MeshInstance_c* instance, Animation_c*& animation, char (&anim_name)[64], const char* name,
                             std::int32_t play_mode, const float* speed, const char* label) {
    if (name == nullptr) name = "";
    if (std::strcmp(name, anim_name) == 0) return true;
    // The name is kept before the load is tried, so asking again for a name that failed returns at
    // the comparison above and does not repeat the warning.
    frame_copy_cut(anim_name, 63, name);
    if (animation != nullptr) animation->Release();
    animation = nullptr;
    if (anim_name[0] != '\0') {
        if (animation_file_name(anim_name)) animation = AnimationCreateByName(anim_name, nullptr);
        if (animation == nullptr) {
            const Frame_c* building = current_building_frame();
            Warning("Frame warning: no animation '%s'!\nFrame       = '%s'\nMesh Object = '%s'\n", anim_name,
                    building != nullptr ? building->name() : "[unknown]", label != nullptr ? label : "");
        } else {
            animation->SetPlaybackMode(play_mode);
            if (speed != nullptr) animation->SetFrameRate(*speed);
        }
    }
    if (animation != nullptr && instance != nullptr) {
        // The animation fills the instance's bone palette, so both must have the same number of
        // bones.
        if (animation->GetBoneCount() != instance->GetBoneCount()) {
            animation->Release();
            animation = nullptr;
            return false;
        }
        // A tiny step puts a pose of the new animation into the palette at once, before the first
        // update().
        animation->Advance(0.001);
        instance->UpdatePalette(animation);
    }
    return animation != nullptr;
}

bool FrameMesh_c::set_mesh(const char* name) {
    return frame_mesh_replace(instance_, animation_, mesh_name_, anim_name_, name);
}

bool FrameMesh_c::set_animation(const char* name, std::int32_t play_mode) {
    return frame_animation_replace(instance_, animation_, anim_name_, name, play_mode, nullptr, this->name());
}

// The position is rounded to the nearest frame: with 30 frames, 29.4 gives 29 and is not done,
// 29.5 gives 30 and is. Without an animation the answer is true, so a caller waiting for the end
// does not hang.
bool FrameMesh_c::is_animation_done() {
    if (animation_ == nullptr) return true;
    const float position = animation_->GetFrame();
    if (position < 0.0f) return false;
    return std::lround(position) >= animation_->GetFrameCount();
}

// Holds only until the next apply_settings(), which computes the transform anew.
void FrameMesh_c::set_mesh_transform(const platform::D3DXMATRIX& m) {
    if (instance_ != nullptr) instance_->SetTransform(&m, nullptr);
}

void FrameMesh_c::get_mesh_transform(platform::D3DXMATRIX* out) const {
    if (instance_ == nullptr)
        platform::D3DXMatrixIdentity(out);
    else
        *out = *instance_->GetPaletteEntry(0);
}

void FrameMesh_c::set_rotation(float x, float y, float z) { frame_set_triple(rotation_, x, y, z); }

// Also switches lighting on: until this is called, update() passes an all-zero light.
void FrameMesh_c::set_light_direction(float x, float y, float z) {
    frame_set_triple(light_direction_, x, y, z);
    light_set_ = true;
}

// The matrices are rebuilt only by apply_settings(), while update() reads the mode directly, so
// call apply_settings() after a mode change and before the next draw.
void FrameMesh_c::set_projection(float fov, float near_plane, float far_plane, std::int32_t mode) {
    fov_ = fov;
    near_ = near_plane;
    far_ = far_plane;
    projection_mode_ = mode;
}

// A new instance has no fitted transform yet, hence the refit. The animation was never released,
// so update() goes on posing the new instance with it.
void FrameMesh_c::restore_resources() {
    if (instance_ == nullptr && mesh_name_[0] != '\0') instance_ = MeshInstance_c::Create(mesh_name_, 0);
    apply_settings();
}

void FrameMesh_c::release_resources() { drop_instance(); }

// Mode 0 meshes draw with the projection set here; the perspective modes replace it in update()
// and put it back afterwards.
void FrameMesh_c::begin_render_state() {
    FXSetProjectionMatrix(&ModuleFrames_c::get()->ortho_mesh_projection());
    const FogParams_t fog;
    FXSetFog(&fog);
    MeshDrawBegin();
}

void FrameMesh_c::end_render_state() { MeshDrawEnd(); }

// The instance box already includes the instance's transform, so m is ignored on that path.
// Callers must therefore give m to SetTransform() before asking for the box, and the instance must
// exist.
void FrameMesh_c::fit_box(const platform::D3DXMATRIX& m, platform::D3DXVECTOR4 out[2]) const {
    if (use_instance_box_) {
        const BoundingBox_t* b = instance_->GetBoundingBox();
        frame_box_through(b->min, b->max, identity(), out);
        return;
    }
    const BoundingBox_t* b = instance_->GetLocalBox();
    frame_box_through(b->min, b->max, m, out);
}

// Works in measured steps: rotate, move the box centre to the origin, scale to the rectangle, then
// shift to its centre. Each step sets the transform and measures the box again, because the next
// one depends on the result.
void FrameMesh_c::fit_frame_space() {
    const float cx = x + w / 2.0f, cy = y + h / 2.0f;
    D3DXMATRIX m = frame_matrix_mul(identity(), frame_matrix_rotations(rotation_));
    instance_->SetTransform(&m, nullptr);
    D3DXVECTOR4 box[2];
    fit_box(m, box);
    m = frame_matrix_mul(m, frame_matrix_translation(-(box[0].x + box[1].x) / 2.0f, -(box[0].y + box[1].y) / 2.0f, -(box[0].z + box[1].z) / 2.0f));
    instance_->SetTransform(&m, nullptr);

    fit_box(m, box);
    FrameRect_s r = frame_project_box(box);
    const float pw = std::fabs(r.x1 - r.x0), ph = std::fabs(r.y1 - r.y0);
    // A box of no projected width or height cannot be fitted: M stays
    // unscaled.
    if (pw != 0.0f && ph != 0.0f) {
        float sx = std::fabs(w / pw), sy = std::fabs(h / ph);
        // One factor serves both axes, with x divided by the frame aspect. For sx = 0.5 and sy =
        // 1.0, s is 0.375, so sy becomes 0.375 and sx about 0.281.
        if (uniform_) {
            const float s = std::min(sx / kFrameAspect, sy);
            sy = s;
            sx = s / kFrameAspect;
        }
        m = frame_matrix_mul(m, scaling(sx, sy, 1.0f));
        instance_->SetTransform(&m, nullptr);
    }

    fit_box(m, box);
    r = frame_project_box(box);
    // The distance between the rectangle's centre and the projected box centre is unprojected into
    // a translation. z_ joins only here, so it has no part in the measured size.
    const float tx = cx - (r.x0 + std::fabs(r.x1 - r.x0) / 2.0f) - 1.0f;
    const float ty = (r.y0 + std::fabs(r.y1 - r.y0) / 2.0f) - cy + 1.0f;
    const D3DXVECTOR4 u = ModuleFrames_c::get()->unproject_point(tx, ty, 0.0f);
    m = frame_matrix_mul(m, frame_matrix_translation(u.x, -u.y, z_));
    instance_->SetTransform(&m, nullptr);
}

void FrameMesh_c::fit_perspective() {
    const float cx = x + w / 2.0f, cy = y + h / 2.0f;
    platform::D3DXMatrixPerspectiveFovLH(&projection_matrix_, fov_ * 3.1415927f / 180.0f, g_r_aspect, near_, far_);
    // Appended after the projection, the translation shifts the finished image without changing
    // the perspective. A centre of (0.75, 0.25) gives (0.5, 0.5), right and up; a centre of (0.5,
    // 0.5) gives no shift.
    if (centre_projection_)
        projection_matrix_ = frame_matrix_mul(projection_matrix_, frame_matrix_translation(2.0f * cx - 1.0f, 1.0f - 2.0f * cy, 0.0f));
    view_matrix_ = identity();
    D3DXMATRIX m = identity();
    instance_->SetTransform(&m, nullptr);
    const BoundingBox_t* own = instance_->GetLocalBox();
    const Vec4_t c{(own->min.x + own->max.x) / 2.0f, (own->min.y + own->max.y) / 2.0f,
                   (own->min.z + own->max.z) / 2.0f, 1.0f};
    // Mode 2 turns the mesh about the centre of its box, mode 1 about the model's own origin.
    if (projection_mode_ == 2) m = frame_matrix_mul(m, frame_matrix_translation(-c.x, -c.y, -c.z));
    m = frame_matrix_mul(m, frame_matrix_rotations(rotation_));
    const D3DXVECTOR4 pp = frame_transform_point(projection_matrix_, 1.0f, 1.0f, z_);
    float tx = 0.0f, ty = 0.0f;
    // Dividing by the projected unit point turns a screen offset into view units: cx = 0.75 with
    // pp.x = 0.25 gives tx = 2. A zero in either coordinate leaves both shifts at 0.
    if (pp.x != 0.0f && pp.y != 0.0f) {
        tx = centre_projection_ ? centre_offset_[0] / pp.x : (2.0f * cx - 1.0f) / pp.x;
        ty = centre_projection_ ? centre_offset_[1] / pp.y : (2.0f * cy - 1.0f) / pp.y;
    }
    const Vec4_t p{c.x, c.y, z_ + c.z, 1.0f};
    m = frame_matrix_mul(m, frame_matrix_translation(p.x, p.y, p.z));
    // Takes back the c.x and c.y that p added to the mesh, leaving only the shift to the
    // rectangle.
    view_matrix_ = frame_matrix_mul(frame_matrix_translation(-c.x, -c.y, 0.0f), frame_matrix_translation(tx, -ty, 0.0f));
    if (projection_mode_ == 2) {
        // Half the diagonal of the instance box taken with no transform.
        D3DXVECTOR4 unit[2];
        // The transform is cleared just for this measurement, so the radius does not depend on the
        // rotation; m is set again below before the placed box is read.
        instance_->SetTransform(nullptr, nullptr);
        const BoundingBox_t* ib = instance_->GetBoundingBox();
        frame_box_through(ib->min, ib->max, identity(), unit);
        const float dx = unit[1].x - unit[0].x, dy = unit[1].y - unit[0].y, dz = unit[1].z - unit[0].z;
        const float radius = std::sqrt(dx * dx + dy * dy + dz * dz) / 2.0f;
        instance_->SetTransform(&m, nullptr);
        const BoundingBox_t* b = instance_->GetBoundingBox();
        const float c2x = (b->min.x + b->max.x) / 2.0f, c2y = (b->min.y + b->max.y) / 2.0f,
                    c2z = (b->min.z + b->max.z) / 2.0f;
        const D3DXVECTOR4 top = frame_transform_point(projection_matrix_, c2x, c2y + radius, c2z);
        const D3DXVECTOR4 bottom = frame_transform_point(projection_matrix_, c2x, c2y - radius, c2z);
        const float d = std::fabs(top.y - bottom.y);
        if (d != 0.0f) {
            // The factor 2 matches the rectangle's 0..1 range to the projection's -1..1. With w =
            // 0.3, h = 0.5 and d = 1.6, the smaller side is about 0.4 and s about 0.5.
            const float s = 2.0f * std::min(kFrameAspect * w, h) / d;
            // Moving p to the origin and back scales the mesh about p, so its place stays the
            // same.
            m = frame_matrix_mul(frame_matrix_mul(frame_matrix_mul(m, frame_matrix_translation(-p.x, -p.y, -p.z)), scaling(s, s, s)), frame_matrix_translation(p.x, p.y, p.z));
        }
    }
    instance_->SetTransform(&m, nullptr);
}

void FrameMesh_c::apply_settings() {
    FrameObject_c::apply_settings();
    if (instance_ == nullptr) return;
    if (projection_mode_ == 0)
        fit_frame_space();
    else
        fit_perspective();
}

// Without an instance even the base update is skipped. The base runs before the colour is read for
// alpha and light.
void FrameMesh_c::update(double dt) {
    if (instance_ == nullptr) return;
    FrameObject_c::update(dt);
    instance_->SetAlpha(static_cast<float>(colour() >> 24) / 255.0f);
    if (animation_ != nullptr) {
        anim_finished_ = !animation_->Advance(dt);
        instance_->UpdatePalette(animation_);
    }
    D3DXMATRIX saved = identity();
    if (projection_mode_ != 0) {
        // The projection is shared by the objects drawn in this state, so it is saved here. The
        // view needs no saving, as each mesh sets its own in either branch.
        if (const D3DXMATRIX* p = FXGetProjectionMatrix()) saved = *p;
        FXSetProjectionMatrix(&projection_matrix_);
        FXSetViewMatrix(&view_matrix_);
    } else {
        const D3DXMATRIX view = identity();
        FXSetViewMatrix(&view);
    }
    const std::uint32_t c = colour();
    if (light_set_) {
        // The object's colour serves as the diffuse light: 0xFF8000 becomes about (1.0, 0.502,
        // 0.0). Its alpha goes through SetAlpha() instead.
        const Vec4_t direction{light_direction_[0], light_direction_[1], light_direction_[2], light_direction_[3]};
        const Vec4_t diffuse{static_cast<float>((c >> 16) & 0xFFu) / 255.0f, static_cast<float>((c >> 8) & 0xFFu) / 255.0f,
                             static_cast<float>(c & 0xFFu) / 255.0f, 1.0f};
        const Vec4_t ambient{static_cast<float>((ambient_ >> 16) & 0xFFu) / 255.0f,
                             static_cast<float>((ambient_ >> 8) & 0xFFu) / 255.0f,
                             static_cast<float>(ambient_ & 0xFFu) / 255.0f, 1.0f};
        FXSetLighting(direction, ambient, diffuse, 1.0f, nullptr);
    } else {
        const Vec4_t zero{0.0f, 0.0f, 0.0f, 0.0f};
        FXSetLighting(zero, zero, zero, 1.0f, nullptr);
    }
    // The queue is filled and flushed for this one mesh while its matrices and light are in force,
    // with opaque parts before blended ones. The projection may be restored only after the
    // flushes.
    MeshQueueBeginFrame(false);
    instance_->Draw(0, 0);
    MeshQueueFlushOpaque();
    MeshQueueFlushBlended(true);
    MeshQueueReset();
    if (projection_mode_ != 0) FXSetProjectionMatrix(&saved);
}
