// The mesh frame object: one mesh instance and one animation of the scene
// layer, fitted into the object's rectangle either in the frame's flat
// space (mode 0) or with a perspective camera of its own (modes 1 and 2,
// mode 2 also scaling the mesh to the rectangle by its bounds), lit by one
// directional light, faded with the object's alpha and drawn through the
// mesh queues outside the world scene.
//
// Other names: the instance's world matrix is its palette entry 0.
#pragma once

#include "engine/qvt/frames/frame.h"

#include "platform/d3d9_base/d3dx_math.h"

#include <cstdint>

class Animation_c;
class MeshInstance_c;

// The mesh and animation loading that every holder of one mesh instance and
// its animation shares (the mesh frame object, the gui mesh view). Names
// are cut at 63 characters.
// The same name with an instance changes nothing (true). Otherwise the
// name is kept, the animation and its name go, the instance is released
// and, while textures may load, a new one is made. Answers whether an
// instance exists.
bool frame_mesh_replace(MeshInstance_c*& instance, Animation_c*& animation, char (&mesh_name)[64],
                        char (&anim_name)[64], const char* name);
// The same name: true. Otherwise the old animation goes and a non-empty
// name makes a new one with the playback mode and, when given, the speed
// (frame rate); one that cannot be made warns "Frame warning: no animation
// ..." naming `label` as the mesh object. With an instance, an animation of
// another bone count is dropped, else it is advanced 0.001 s into the
// palette. Answers whether an animation is held.
bool frame_animation_replace(MeshInstance_c* instance, Animation_c*& animation, char (&anim_name)[64], const char* name,
                             std::int32_t play_mode, const float* speed, const char* label);

class FrameMesh_c : public virtual FrameObject_c {
public:
    static constexpr std::uint32_t kNameLimit = 63;
    static constexpr float kFrameAspect = 1.33333f;

    FrameMesh_c();
    ~FrameMesh_c() override;
    FrameMesh_c(const FrameMesh_c&) = delete;
    FrameMesh_c& operator=(const FrameMesh_c&) = delete;

    // The same name with an instance: true and nothing else. Otherwise the
    // animation and the instance go and, while textures may load, a new
    // instance is made. Answers whether an instance exists.
    bool set_mesh(const char* name);
    // A name equal to the current one: true. Otherwise the old animation
    // goes and a non-empty name makes a new one (a warning when it cannot);
    // one whose bone count differs from the mesh's is dropped (false).
    bool set_animation(const char* name, std::int32_t play_mode);
    bool is_animation_done();
    Animation_c* get_animation() const { return animation_; }
    MeshInstance_c* instance() const { return instance_; }
    void set_mesh_transform(const platform::D3DXMATRIX& m);
    void get_mesh_transform(platform::D3DXMATRIX* out) const;

    void set_rotation(float x, float y, float z);
    const float* rotation() const { return rotation_; }
    void set_z(float z) { z_ = z; }
    float z() const { return z_; }
    void set_light_direction(float x, float y, float z);
    bool light_set() const { return light_set_; }
    void set_ambient(std::uint32_t rgb) { ambient_ = rgb; }
    void set_projection(float fov, float near_plane, float far_plane, std::int32_t mode);
    std::int32_t projection_mode() const { return projection_mode_; }
    void set_centre_projection(bool on) { centre_projection_ = on; }
    void set_centre_offset(float x, float y) {
        centre_offset_[0] = x;
        centre_offset_[1] = y;
    }
    void set_uniform(bool on) { uniform_ = on; }
    void set_use_instance_box(bool on) { use_instance_box_ = on; }
    const platform::D3DXMATRIX& projection_matrix() const { return projection_matrix_; }
    const platform::D3DXMATRIX& view_matrix() const { return view_matrix_; }
    const char* mesh_name() const { return mesh_name_; }
    const char* anim_name() const { return anim_name_; }
    bool anim_finished() const { return anim_finished_; }
    // Kept when a drag starts; z returns to it when the drag ends.
    void keep_home_z() { home_z_ = z_; }
    void restore_home_z() { z_ = home_z_; }

    void restore_resources() override;
    void release_resources() override;
    std::int32_t render_group() override { return 2; }
    void begin_render_state() override;
    void end_render_state() override;
    void apply_settings() override;
    void update(double dt) override;

private:
    void drop_animation();
    void drop_instance();
    // The box fitting works on: the mesh's own box moved by m, or the
    // instance's current box.
    void fit_box(const platform::D3DXMATRIX& m, platform::D3DXVECTOR4 out[2]) const;
    void fit_frame_space();
    void fit_perspective();

    bool anim_finished_ = false;
    char anim_name_[kNameLimit + 1] = {};
    float rotation_[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float z_ = 0.0f;
    float home_z_ = 0.0f;
    bool light_set_ = false;
    float light_direction_[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    float centre_offset_[2] = {0.0f, 0.0f};
    bool centre_projection_ = false;
    platform::D3DXMATRIX projection_matrix_{};
    platform::D3DXMATRIX view_matrix_{};
    std::int32_t projection_mode_ = 0;
    float fov_ = 90.0f;
    float near_ = 0.1f;
    float far_ = 500.0f;
    bool uniform_ = false;
    bool use_instance_box_ = false;
    std::uint32_t ambient_ = 0;
    MeshInstance_c* instance_ = nullptr;
    char mesh_name_[kNameLimit + 1] = {};
    Animation_c* animation_ = nullptr;
};
