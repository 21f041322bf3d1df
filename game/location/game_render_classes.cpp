/*
 * Draws the location's atoms through the engine's scene classes, sets those classes up and tears
 * them down, and dims atoms that come between the camera and its target. The animated, static and
 * land classes all end in one shared routine that marks the owner as drawn, applies the clip rule,
 * prepares lights, clip plane, palette and highlight, and then draws. Passes talk to each other
 * through flags on the owner: pass 1 leaves the clipped bit that the other passes read. The
 * location's drawn list is emptied when a frame begins and filled as meshes are drawn.
 * Registration has to run before drawing, because classes are found by name or index in registries
 * that own them.
 */
#include "game/location/game_render_classes.h"

#include <cmath>
#include <memory>

#include "engine/qvt/camera/scene_camera.h"
#include "engine/qvt/geom/colmesh_queries.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/particles/scenefx/scene_particles.h"
#include "engine/qvt/scene/col_land.h"
#include "engine/qvt/scene/col_mesh_class.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/scene_light.h"
#include "engine/qvt/scene/spotlit.h"
#include "engine/qvt/scene/scene_module.h"
#include "engine/qvt/scene/scene_sound.h"
#include "engine/zv/log.h"
#include "game/atoms/atom.h"
#include "game/atoms/mesh_clipper.h"
#include "game/atoms/mutator.h"
#include "game/core/game_math.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/location/decal_render.h"
#include "game/location/game_location.h"
#include "game/location/game_scene_objects.h"
#include "game/location/location_light.h"
#include "game/location/material_params.h"
#include "game/location/passfield_overlay.h"

namespace {

constexpr std::uint32_t kRenderChessPieceKind = 12;

// Borrowed pointer, set by set_game_clip_table; while it is null the clip rule hides nothing.
const clip_dist_table_c* g_render_clip_table = nullptr;
// The slot the game's instanced-mesh class took; the class is looked up
// there each time, never through a pointer the registry may have deleted.
std::int32_t g_render_instmesh_index = -1;

void render_note_drawn(atom_c& owner) {
    if (game_location_c* location = owner.location()) location->note_drawn(&owner);
}

// The game camera's clip rule for an atom's mesh: false (opacity set, the
// clipped bit cleared) when the object stays, true (bit set) when the rule
// hides it.
bool render_clip_rule(atom_c& owner, SceneStaticMesh_c& mesh, std::int32_t clip_slot) {
    // Without a table or a game UI the mesh counts as kept, and neither its opacity nor the
    // clipped bit is touched.
    if (g_render_clip_table == nullptr || !GameUiExists()) return false;
    float alpha = 1.0f;
    bool beyond_shadow = false;
    // The mesh's own clip slot selects the rule. The beyond_shadow result is demanded by the test
    // but not used here.
    if (g_render_clip_table->test(*mesh.GetBoundingBox(), clip_slot, alpha, beyond_shadow)) {
        owner.state_flags |= ATOM_STATE_CLIPPED;
        return true;
    }
    owner.state_flags &= ~ATOM_STATE_CLIPPED;
    mesh.instance->SetAlpha(alpha);
    return false;
}

// Lights are chosen around the mesh's centre, using the bounding box of its instance.
void render_pick_lights(SceneStaticMesh_c& mesh) {
    Vec4_t centre;
    mesh.GetCenter(&centre);
    SceneSetupMeshLights(&mesh, mesh.instance, centre, mesh.instance->GetBoundingBox());
}

// The owner's clipper plane into the instance's clip plane record (made
// once); without a clipper the record is freed.
void render_clip_plane(MeshInstance_c& instance, const mesh_clipper_c* clipper) {
    if (clipper == nullptr) {
        delete instance.clipPlane;
        instance.clipPlane = nullptr;
        return;
    }
    // The record is allocated once and then reused, while the plane is copied in on each draw, so
    // a clipper that changes is followed.
    if (instance.clipPlane == nullptr) instance.clipPlane = new Plane_t;
    *instance.clipPlane = clipper->plane();
}

// One atom mesh of the animated or static class.
void render_atom_mesh(std::uint32_t pass, SceneStaticMesh_c& mesh, atom_c* owner, std::int32_t clip_slot, bool animated,
                      const char16_t* function) {
    // A mesh without an owner has no flags, kind or location to go by, so it is not drawn at all.
    if (owner == nullptr) return;
    if ((owner->flags & ATOM_HIDDEN) != 0) return;
    // Marking comes before the shadow and clip tests, so an atom that those tests reject still
    // counts as drawn this frame, while a hidden one does not.
    render_note_drawn(*owner);
    // Chess pieces keep their animated meshes whatever the distance.
    const bool clip_exempt = animated && owner->kind() == kRenderChessPieceKind;
    if (pass == 1) {
        const game_location_c* location = owner->location();
        // The mask has one bit per kind and a set bit keeps that kind out of pass 1: kind 12 tests
        // 0x1000. The check against 32 comes first because shifting a 32-bit value by 32 or more
        // is undefined.
        if (location != nullptr && owner->kind() < 32 &&
            (static_cast<std::uint32_t>(location->shadow_mask) & (1u << owner->kind())) != 0)
            return;
        if (!clip_exempt && render_clip_rule(*owner, mesh, clip_slot)) return;
    } else {
        // With a shadow resolution below 1, pass 2 works out the clipped bit itself instead of
        // relying on the one pass 1 stores. The result can be ignored because the next test reads
        // the bit.
        if (!clip_exempt && pass == 2 && g_core != nullptr && g_core->shadow_resolution < 1)
            render_clip_rule(*owner, mesh, clip_slot);
        if ((owner->state_flags & ATOM_STATE_CLIPPED) != 0) return;
        // Both steps must precede the draw. The dimming check's answer is not needed here, since
        // it acts through a mutator on the atom.
        if (pass == 2) {
            atom_dimming_check(*owner, &mesh);
            render_pick_lights(mesh);
        }
    }
    render_clip_plane(*mesh.instance, owner->clipper_object());
    if (animated) {
        if (!owner->is_animated()) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        // The palette is rebuilt only when it is marked dirty and the mesh has got past the clip
        // tests. Clearing the flag lets later passes reuse the result, and a clipped atom stays
        // dirty until it is drawn again.
        if ((owner->flags & ATOM_PALETTE_DIRTY) != 0) {
            mesh.instance->UpdatePalette(mesh.GetAnimation());
            owner->flags &= ~ATOM_PALETTE_DIRTY;
        }
    }
    std::uint32_t word = 0;
    // The highlight replaces the low 24 bits of the instance colour and keeps the top byte: colour
    // 0x80FFFFFF with highlight 0xFF2040 becomes 0x80FF2040, and the draw word becomes 0x1FF2040.
    // The extra bit keeps the word non-zero even for a black highlight.
    if (pass == 2 && (owner->flags & ATOM_HIGHLIGHTED) != 0) {
        const std::uint32_t rgb = owner->highlight_color & 0xFFFFFFu;
        mesh.instance->colour = (mesh.instance->colour & 0xFF000000u) | rgb;
        word = rgb | 0x1000000u;
    }
    if (mesh.instance->Draw(word, 0)) QXE_LOG(zv::LOG_WARNING, function, "too much blended meshes in frame");
}

}  // namespace

// ---- the drawn list (declared in game_location.h) ---------------------------------------

void game_location_c::begin_drawn_frame() {
    // Owners of the previous frame start out as moved and not drawn; note_drawn takes the moved
    // flag away again. After drawing, the flag therefore remains on those that were drawn last
    // frame but not in this one.
    for (colshape_object_c* owner : drawn_) owner->flags = (owner->flags & ~ATOM_DRAWN) | ATOM_MOVED;
    drawn_.clear();
}

void game_location_c::note_drawn(colshape_object_c* owner) {
    owner->flags &= ~ATOM_MOVED;
    // The drawn flag guards against duplicates: an owner met in several passes, or through several
    // meshes, enters the list once.
    if ((owner->flags & ATOM_DRAWN) != 0) return;
    owner->flags |= ATOM_DRAWN;
    // Room grows in steps of 1025 entries, from 0 to 1025 and then to at least 2050, so a busy
    // frame reallocates rarely.
    if (drawn_.size() == drawn_.capacity()) drawn_.reserve(drawn_.size() + 1 + 1024);
    drawn_.push_back(owner);
}

// The list holds plain pointers that begin_drawn_frame writes through, so an owner must be taken
// out before it is destroyed. The search can stop at the first match because note_drawn keeps
// entries unique. The owner's flags are left alone.
void game_location_c::forget_drawn(colshape_object_c* owner) {
    for (std::size_t i = 0; i < drawn_.size(); ++i)
        if (drawn_[i] == owner) {
            drawn_.erase(drawn_.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}

// ---- classes --------------------------------------------------------------------------------

atom_animmesh_class_c::atom_animmesh_class_c(const char* name) : DevirObjectClass_Mesh_c(name) {}

// The unchecked cast relies on this class being given nothing but atom_engine_animmesh_c objects.
// Passing true turns on the palette update and the chess piece exemption from clipping.
void atom_animmesh_class_c::DrawObjects(std::uint32_t pass, SceneCameraInfo_t*, SceneObject_c** objects,
                                        std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) {
        auto* mesh = static_cast<atom_engine_animmesh_c*>(objects[i]);
        render_atom_mesh(pass, *mesh, mesh->owner, mesh->clip_slot, true, u"atom_animmesh_class_c::Draw");
    }
}

atom_staticmesh_class_c::atom_staticmesh_class_c(const char* name) : DevirObjectClass_StaticMesh_c(name) {}

// Same path as the animated class, but with no palette work and no kind exempt from the clip rule.
void atom_staticmesh_class_c::DrawObjects(std::uint32_t pass, SceneCameraInfo_t*, SceneObject_c** objects,
                                          std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) {
        auto* mesh = static_cast<atom_engine_staticmesh_c*>(objects[i]);
        render_atom_mesh(pass, *mesh, mesh->owner, mesh->clip_slot, false, u"atom_staticmesh_class_c::Draw");
    }
}

engine_static_land_object_class_c::engine_static_land_object_class_c() : atom_staticmesh_class_c("land") {}

void engine_static_land_object_class_c::DrawObjects(std::uint32_t pass, SceneCameraInfo_t* camera,
                                                    SceneObject_c** objects, std::int32_t count) {
    // Pass 1 gets the unfiltered list, because the shared routine is what computes the clipped bit
    // there; the filter below depends on that bit.
    if (pass == 1) {
        atom_staticmesh_class_c::DrawObjects(pass, camera, objects, count);
        return;
    }
    // The list is a member so that its storage is reused from call to call; its contents matter
    // only within this one.
    visible_.clear();
    DevirWorld_c* world = DevirWorld_c::Current();
    for (std::int32_t i = 0; i < count; ++i) {
        auto* mesh = static_cast<atom_engine_staticmesh_c*>(objects[i]);
        const atom_c* owner = mesh->owner;
        if (owner == nullptr || (owner->flags & ATOM_HIDDEN) != 0 || (owner->state_flags & ATOM_STATE_CLIPPED) != 0)
            continue;
        visible_.push_back(objects[i]);
        // A land part made for the landscape's shader is drawn once per
        // tile it covers, clipped to the tile and with the tile's texture.
        // The extent overlaps the next tile by a hair so no seam opens.
        if (world != nullptr && mesh->instance != nullptr && mesh_has_constant(*mesh->instance, "vClipBounds"))
            set_tile_clip_params(*mesh->instance, *mesh, *world, 16.01f);
    }
    // The tile parameters must be in place before this draw. An empty list is harmless, as the
    // loop then runs zero times.
    atom_staticmesh_class_c::DrawObjects(pass, camera, visible_.data(), static_cast<std::int32_t>(visible_.size()));
}

levels_object_class_c::levels_object_class_c() : DevirObjectClass_StaticMesh_c("lvls") {}

void levels_object_class_c::DrawObjects(std::uint32_t pass, SceneCameraInfo_t* camera, SceneObject_c** objects,
                                        std::int32_t count) {
    // The engine's own static drawing is used, so the atom clip rule, dimming and highlight do not
    // apply to these pieces.
    DevirObjectClass_StaticMesh_c::DrawObjects(pass, camera, objects, count);
    if (g_core == nullptr || (g_core->flags & CORE_PASSFIELD_DISPLAY) == 0) return;
    // A levels piece is a scene mesh and a collision footprint at once; the
    // footprint is the owner the location lists.
    for (std::int32_t i = 0; i < count; ++i)
        if (auto* owner = dynamic_cast<colshape_object_c*>(objects[i]))
            if (game_location_c* location = owner->location()) location->note_drawn(owner);
}

instmesh_class_c::instmesh_class_c()
    : SceneSpotlitClass_c("instancedmesh", SceneClassRegistry().NextClassIndex(), &SceneClassRegistry()) {
    flags_ = 0x1006;
}

void instmesh_class_c::DrawObjects(std::uint32_t pass, SceneCameraInfo_t*, SceneObject_c** objects, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) {
        auto* mesh = static_cast<atom_engine_instmesh_c*>(objects[i]);
        // One instanced mesh stands for several atoms, so each owner is marked, even when there is
        // no instance to draw. Entries in the list may be null.
        for (atom_c* owner : mesh->owners)
            if (owner != nullptr) render_note_drawn(*owner);
        if (mesh->instance == nullptr) continue;
        if (pass == 2) {
            // The centre is the midpoint of the mesh's own box: an x range of -2 to 6 gives 2. The
            // same box is handed to the light setup in place of the instance's.
            const Vec4_t centre = {(mesh->ownBox.min.x + mesh->ownBox.max.x) * 0.5f,
                                   (mesh->ownBox.min.y + mesh->ownBox.max.y) * 0.5f,
                                   (mesh->ownBox.min.z + mesh->ownBox.max.z) * 0.5f, 1.0f};
            SceneSetupMeshLights(mesh, mesh->instance, centre, &mesh->ownBox);
        }
        if (mesh->instance->Draw(0, 0)) QXE_LOG(zv::LOG_WARNING, u"instmesh_class_c::Draw", "too much blended meshes in frame");
    }
}

// The new objects are not kept here because the registry owns them and deletes them. For the
// instanced class just its index is remembered.
void game_render_classes_register() {
    for (const char* name : {"amesh", "bridge", "platform", "acamcoll"}) new atom_animmesh_class_c(name);
    for (const char* name : {"smesh", "scamcoll"}) new atom_staticmesh_class_c(name);
    new levels_object_class_c();
    new passfield_object_class_c();
    new decal_frag_object_class_c();
    new decal_object_class_c();
    new engine_static_land_object_class_c();
    g_render_instmesh_index = (new instmesh_class_c())->GetIndex();
}

namespace {

// The name must already be registered, since the result of the lookup is used unchecked.
std::uint32_t render_class_bit(const char* name) { return SceneClassRegistry().GetClass(name)->GetBit(); }

}  // namespace

// Rebuilds the whole class set, so it can be called again over an earlier one. The order matters:
// old classes go first, scene classes come before the collision classes that name them, and masks
// are read once the classes exist.
void game_scene_classes_register(ModuleCore_c& core) {
    SceneClearClassFlagMask();
    // Collision classes sit at the index of the scene class they serve:
    // they go with the scene classes.
    ColClassRegistry().DeleteAll();
    SceneClassRegistry().DeleteAll();
    // The instanced class has just been deleted, so its index must not be used until registration
    // stores a new one.
    g_render_instmesh_index = -1;

    ObjectClassRegistrator_c* registry = &SceneClassRegistry();
    new DevirObjectClass_LandObject_c();
    new SceneObjectClass_Sound_c(registry->NextClassIndex(), registry);
    new SceneObjectClass_Light_c(registry->NextClassIndex(), registry);
    new SceneObjectClass_ParticleSystem_c(nullptr, registry->NextClassIndex(), registry);
    new SceneObjectClass_AttractorSystem_c(nullptr, registry->NextClassIndex(), registry);
    game_render_classes_register();
    // The landscape's colliders answer for the land objects.
    new ColObjectClass_Land_c();
    // Pairs a collision class name with the scene class it serves. A collision name may repeat:
    // "colland" is made for land, acamcoll and scamcoll.
    struct collision_class_s {
        const char* name;
        const char* scene_class;
    };
    static constexpr collision_class_s kCollisionClasses[] = {
        {"colmesh", "amesh"},  {"colbridge", "bridge"},     {"staticcolmesh", "smesh"}, {"collvls", "lvls"},
        {"colplatfrm", "platform"}, {"colland", "land"}, {"colland", "acamcoll"},       {"colland", "scamcoll"},
    };
    for (const collision_class_s& c : kCollisionClasses) new ColObjectClass_Mesh_c(c.name, c.scene_class);

    for (const char* name : {"amesh", "bridge", "smesh", "land", "lvls", "platform", "acamcoll", "scamcoll"})
        SceneSetClassFlag(SceneClassRegistry().GetClass(name)->GetIndex());
    // The plain mesh classes of the world (no name of the game's own).
    new DevirObjectClass_Mesh_c();
    new DevirObjectClass_StaticMesh_c();
    // The scene cameras' class, which the engine world makes with its other
    // classes: the set above replaces that set, and named cameras must still
    // be found by their class.
    new SceneObjectClass_Camera_c(registry->NextClassIndex(), registry);
    // This runs after the last scene class is made, so the light masks can take in the full set.
    SceneUpdateLightClassMasks();

    // The class bits are cached in the core by name, so they hold just for this registration and
    // are refreshed by the next one. The smesh_land mask joins two classes: bits 0x10 and 0x200,
    // for instance, would give 0x210.
    ModuleCore_c::scene_masks_s& masks = core.scene_masks;
    masks.landobject = render_class_bit("landobject");
    masks.amesh = render_class_bit("amesh");
    masks.smesh_land = render_class_bit("smesh") | render_class_bit("land");
    masks.bridge = render_class_bit("bridge");
    masks.acamcoll = render_class_bit("acamcoll");
    masks.scamcoll = render_class_bit("scamcoll");
    masks.platform = render_class_bit("platform");
    masks.lvls = render_class_bit("lvls");
}

// Collision classes go before the scene classes they serve, as in registration. The masks cached
// in the core are not reset here.
void game_scene_classes_unregister() {
    ColClassRegistry().DeleteAll();
    SceneClassRegistry().DeleteAll();
    SceneClearClassFlagMask();
    g_render_instmesh_index = -1;
}

instmesh_class_c* game_instmesh_class() {
    // The registry deletes its classes; a class no longer registered is gone
    // and its slot may hold another.
    if (g_render_instmesh_index < 0) return nullptr;
    // The checked cast yields null when the slot now holds a class of another type, so callers
    // must be ready for null.
    return dynamic_cast<instmesh_class_c*>(SceneClassRegistry().GetClassByIndex(g_render_instmesh_index));
}

// The table is not copied, so it must stay alive until another one or null is set. Null switches
// the clip rule off.
void set_game_clip_table(const clip_dist_table_c* table) { g_render_clip_table = table; }
const clip_dist_table_c* game_clip_table() { return g_render_clip_table; }

namespace {

// Elsewhere the mesh itself must stand between: a ray from the camera
// toward the target, in the mesh's frame, hits its collision mesh no
// farther than the target.
bool render_mesh_hides_target(SceneStaticMesh_c* mesh, const float* eye, const float* target) {
    if (mesh == nullptr || mesh->colMesh == nullptr) return false;
    // Both points are taken through the mesh's inverse, so the collision mesh can be tested in its
    // own frame; w is 1 so that translation applies.
    const Vec4_t from = Vec4_TransformPoint(Vec4_t{eye[0], eye[1], eye[2], 1.0f}, &mesh->inverse);
    const Vec4_t to = Vec4_TransformPoint(Vec4_t{target[0], target[1], target[2], 1.0f}, &mesh->inverse);
    const float dx = to.x - from.x, dy = to.y - from.y, dz = to.z - from.z;
    const float reach_sq = dx * dx + dy * dy + dz * dz;
    // With eye and target in the same place there is no direction, and the division below would be
    // by zero.
    if (reach_sq <= 0.0f) return false;
    const float reach = std::sqrt(reach_sq);
    const Ray_t ray{from, Vec4_t{dx / reach, dy / reach, dz / reach, 0.0f}};
    ColMeshHit_t hit{};
    if (!ColMeshIntersectRay(&hit, &ray, mesh->colMesh, 0xFFFFFFFFu, 1000.0f)) return false;
    const float hx = hit.contact.point.x - from.x, hy = hit.contact.point.y - from.y, hz = hit.contact.point.z - from.z;
    // Squared distances are compared, which saves a root: for a target 10 away the limit is 100,
    // so a hit at 7 (49) hides it and one at 12 (144) lies behind it.
    return hx * hx + hy * hy + hz * hz <= reach_sq;
}

}  // namespace

// Returns true when the atom hides the target, after starting or renewing its dimming. The mesh is
// used outside arenas, where a null mesh or one without a collision mesh means no dimming.
bool atom_dimming_check(atom_c& atom, SceneStaticMesh_c* mesh) {
    if (g_core == nullptr || (g_core->options & CORE_OPTION_DIMMING) == 0) return false;
    game_location_c* location = atom.location();
    if (location == nullptr || !atom.can_dim()) return false;
    // Elements 12 to 14 of the camera's world matrix are its position.
    const float* eye = &g_core->camera.world[12];
    const float* target = g_core->camera_target;
    float bounds[8];
    atom.get_bbox(bounds);
    const game_vec4_s start{eye[0], eye[1], eye[2], 1.0f};
    const game_vec4_s end{target[0], target[1], target[2], 1.0f};
    // This box test rejects most atoms cheaply, before the angle or ray test. The box has its
    // minimum at bounds 0 to 2 and its maximum at 4 to 6.
    if (!segment_intersects_box(start, end, game_vec4_s{bounds[0], bounds[1], bounds[2], 1.0f},
                                game_vec4_s{bounds[4], bounds[5], bounds[6], 1.0f}))
        return false;
    const bool arena = (location->flags & LOCATION_ARENA) != 0;
    if (arena) {
        // On an arena the atom hides the target when it stands between the
        // target and the camera within a quarter turn.
        float position[4];
        atom.get_position(position);
        float v[3] = {position[0] - target[0], position[1] + 1.0f - target[1], position[2] - target[2]};
        const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        // An atom point that falls exactly on the target has no direction, so it is not treated as
        // hiding anything.
        if (length <= 0.0f) return false;
        const float dot =
            (v[0] * (eye[0] - target[0]) + v[1] * (eye[1] - target[1]) + v[2] * (eye[2] - target[2])) / length;
        if (dot < 0.70710677f) return false;
    } else if (!render_mesh_hides_target(mesh, eye, target)) {
        return false;
    }
    // An atom carries a single dimming mutator: while it keeps hiding the target the existing one
    // is renewed, not replaced. The slot must hold a mutator_dimming_c, and any other type is a
    // fatal error.
    if (mutator_c* existing = atom.mutator(MUTATOR_DIMMING)) {
        auto* dimming = dynamic_cast<mutator_dimming_c*>(existing);
        if (dimming == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        dimming->set_hiding();
    } else {
        // The atom takes ownership of the new mutator. Only the last argument depends on the
        // place: 0 on an arena, 2 elsewhere.
        atom.set_mutator(std::make_unique<mutator_dimming_c>(0.3f, 0.3f, arena ? 0.0f : 2.0f));
    }
    return true;
}
