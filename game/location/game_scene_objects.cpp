/*
 * Builds the animated mesh objects of atoms and moves their animation along. Creation loads a mesh
 * instance under a texture category, picks the scene class by kind, then sets the collision.
 * Afterwards the object and its owner atom work together: the scene's update is passed to the
 * owner, while advancing the animation writes back into the owner's flags and active-list reasons.
 * The frame helpers read the range from the animation each time and accept an object without one.
 */
#include "game/location/game_scene_objects.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/render/texture_quality.h"
#include "engine/qvt/scene/animation.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/servlib/maths/random.h"
#include "game/atoms/atom.h"
#include "game/core/achtung.h"

namespace {

// Holds a texture category while a mesh loads.
class scene_texture_category_c {
public:
    // Tying the category to a scope clears it on every return path; copying is deleted because a
    // second destructor would clear it early.
    explicit scene_texture_category_c(std::int32_t category) { RenderSetLoadQualityClass(category); }
    ~scene_texture_category_c() { RenderClearLoadQualityClass(); }
    scene_texture_category_c(const scene_texture_category_c&) = delete;
    scene_texture_category_c& operator=(const scene_texture_category_c&) = delete;
};

MeshInstance_c* scene_objects_instance(const char* mesh, std::int32_t category) {
    if (mesh == nullptr) return nullptr;
    scene_texture_category_c hold(category);
    MeshInstance_c* instance = MeshInstance_c::Create(mesh, 0);
    if (instance != nullptr && instance->mesh != nullptr && (instance->mesh->body.flags & 0x40) != 0)
        DAchtung("Please, reexport mesh: %s", mesh);
    return instance;
}

// An empty name makes neither call, so the object keeps the collision state it was constructed
// with.
void scene_objects_collision(SceneStaticMesh_c& object, const char* collision) {
    if (collision == nullptr)
        object.UseMeshCollisionFile(false);
    else if (collision[0] != '\0')
        object.SetCollisionMesh(collision, false);
}

}  // namespace

atom_engine_animmesh_c::atom_engine_animmesh_c(MeshInstance_c* instance, SceneObjectClass_c* cls, atom_c* owner_in)
    : SceneAnimMesh_c(instance, cls), owner(owner_in) {}

void atom_engine_animmesh_c::Update(double) {
    if (owner != nullptr) owner->update_info();
}

void atom_engine_animmesh_c::advance_animation(double dt, float* before, float* after) {
    if (animation == nullptr) return;
    if (before != nullptr) *before = animation->GetFrame();
    animation->Advance(dt);
    std::int32_t first = 0;
    std::int32_t last = 0;
    animation->GetFrameRange(&first, &last);
    // The test is strict: with a range of 0 to 9, frame 9.0 is not yet finished, while 9.2 is set
    // back to 9 and finishes.
    if (animation->GetFrame() > static_cast<float>(last)) {
        animation->SetFrame(static_cast<float>(last));
        if (owner != nullptr) {
            owner->flags |= ATOM_ANIM_FINISHED;
            // The last reason gone takes the atom off the active list.
            owner->deactivate(ATOM_REASON_ANIMATION);
        }
    }
    // Read after the clamp, so the reported time never lies past the last frame.
    if (after != nullptr) *after = animation->GetFrame();
    if (owner == nullptr || !owner->is_animated()) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    owner->flags |= ATOM_PALETTE_DIRTY;
}

std::int32_t atom_engine_animmesh_c::anim_frame_count() const {
    if (animation == nullptr) return 1;
    std::int32_t first = 0;
    std::int32_t last = 0;
    animation->GetFrameRange(&first, &last);
    return last - first + 1;
}

float atom_engine_animmesh_c::anim_time_in_range() const {
    if (animation == nullptr) return 0.0f;
    std::int32_t first = 0;
    std::int32_t last = 0;
    animation->GetFrameRange(&first, &last);
    return animation->GetFrame() - static_cast<float>(first);
}

// Stays below 1 even at the end: for frames 10 to 19, frame 19 gives 9 / 10 = 0.9.
float atom_engine_animmesh_c::anim_progress() const {
    if (animation == nullptr) return 0.0f;
    return anim_time_in_range() / static_cast<float>(anim_frame_count());
}

// Only the frame changes: the owner is not marked finished until a later advance passes the last
// frame.
void atom_engine_animmesh_c::anim_jump_to_end() {
    if (animation == nullptr) return;
    std::int32_t first = 0;
    std::int32_t last = 0;
    animation->GetFrameRange(&first, &last);
    animation->SetFrame(static_cast<float>(last));
}

void atom_engine_animmesh_c::anim_random_frame() {
    if (animation == nullptr) return;
    std::int32_t first = 0;
    std::int32_t last = 0;
    animation->GetFrameRange(&first, &last);
    const int r = servlib::crt_random().next();
    // For frames 10 to 19, r = 0 gives 10 and r = 32767 gives 19; values between can be
    // fractional.
    animation->SetFrame(static_cast<float>(first) +
                        static_cast<float>(last - first) * static_cast<float>(r) / 32767.0f);
}

atom_engine_animmesh_c* create_atom_animmesh(const char* mesh, const char* collision, atom_c* owner, std::int32_t kind,
                                             bool texture_flag) {
    // The order must match the ATOM_ANIMMESH_ values, which index this table.
    static const char* const kClassNames[] = {"bridge", "platform", "amesh", "acamcoll"};
    // Checked before the instance is made, so a bad kind leaves nothing to release.
    if (kind < 0 || kind > 3) return nullptr;
    MeshInstance_c* instance = scene_objects_instance(mesh, owner != nullptr && texture_flag ? 3 : 4);
    if (instance == nullptr) return nullptr;
    auto* object = new atom_engine_animmesh_c(instance, SceneClassRegistry().GetClass(kClassNames[kind]), owner);
    scene_objects_collision(*object, collision);
    return object;
}

