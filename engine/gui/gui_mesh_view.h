// One animated mesh shown inside a form, outside the frame's object list:
// the form makes it with a mesh, an animation and a point of the virtual
// GUI space, clears `finished` to play the animation once at double speed,
// calls draw every frame and asks is_finished. The view draws with its own
// projection moved to its point.
//
// (Other places call this gui_mesh_view_c (create, set_transform,
// set_time) or gui_mesh_object_c; time advances in draw.)
#pragma once

#include "platform/d3d9_base/d3dx_math.h"

#include <cstdint>

class Animation_c;
class MeshInstance_c;
class RenderTextureObject_c;

struct gui_mesh_view_s {
    // Stores the point and flags, loads the mesh and the animation (mode 0,
    // the speed as its frame rate), identity view and projection; finished.
    gui_mesh_view_s(float px, float py, const char* mesh, const char* animation, std::uint32_t view_flags, float speed);
    ~gui_mesh_view_s();
    gui_mesh_view_s(const gui_mesh_view_s&) = delete;
    gui_mesh_view_s& operator=(const gui_mesh_view_s&) = delete;

    // The same name with a mesh loaded changes nothing; another drops the
    // animation and loads the mesh while textures may load.
    bool set_mesh(const char* name);
    bool set_animation(const char* name, std::int32_t mode, float speed);
    // Copies the matrix with its translation moved by the view's point
    // (the centre of the virtual screen moves nothing).
    void set_projection(const platform::D3DXMATRIX& m);
    // While not finished: advances the animation by 2 dt (finished at its
    // end) and draws the mesh with the view's matrices.
    void draw(double dt);
    bool is_finished() const { return finished != 0; }
    // The mesh's materials draw the texture as "texDiffuse" (the materials
    // add their own references).
    void set_texture(RenderTextureObject_c* texture);
    // "texDiffuse" back to "fxdefault.tga"; the animation is released.
    void reset_texture();

    MeshInstance_c* mesh = nullptr;
    char mesh_name[64] = {};
    Animation_c* animation = nullptr;
    std::uint8_t finished = 1;
    char animation_name[64] = {};
    platform::D3DXMATRIX view{};
    platform::D3DXMATRIX projection{};
    float x = 0.0f, y = 0.0f;
    std::uint32_t flags = 0;
};
