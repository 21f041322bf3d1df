/*
 * Puts motionless models on a location: static atoms and land atoms, built on a common base that
 * works through a mesh of its own, own_. A static atom can instead be one instance of a mesh
 * shared with other atoms; own_ is then null, its placement lies in instance_matrix_, and one
 * responsible atom puts the shared mesh into the world. ATOM_INSTANCED tells the two states apart,
 * and the static overrides choose their path by it. leave_instancing and join_instancing change
 * the state, and finish_leaving makes an own mesh whose creation was put off.
 */
#include "game/atoms/atom_static.h"

#include <cmath>
#include <cstring>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/scene_mesh_object.h"
#include "engine/servlib/storage/storage.h"
#include "game/atoms/atom_registry.h"
#include "game/atoms/attachment.h"
#include "game/atoms/mutator.h"
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/location/atom_mesh_objects.h"
#include "game/location/game_location.h"
#include "game/location/instance_layout.h"

namespace atom_static_impl {

// The mutator channel searched for the frames mutator that drives an atom's attachments.
constexpr std::uint32_t kFramesChannel = 7;

// A null world stands for the current scene world, which may be null as well, so callers test the
// result.
SceneLightWorld_c* world_of(void* world) {
    return world != nullptr ? static_cast<SceneLightWorld_c*>(world) : g_currentSceneWorld;
}

void matrix_of(const SceneObject_c& object, float out[16]) { std::memcpy(out, &object.world, 64); }

void box_of(SceneStaticMesh_c& object, float out[8]) {
    const BoundingBox_t* box = object.GetBoundingBox();
    // Zeroed first, so a mesh without a box, or a box type smaller than eight floats, still leaves
    // every output defined.
    for (int k = 0; k < 8; ++k) out[k] = 0.0f;
    if (box == nullptr) return;
    std::memcpy(out, box, std::min(sizeof(float) * 8, sizeof(BoundingBox_t)));
}

// Moves the object's world matrix by (x, y, z).
void shift(SceneObject_c* object, float x, float y, float z) {
    // Null is normal here: an instanced atom that is not responsible has no mesh to move.
    if (object == nullptr) return;
    D3DXMATRIX moved = object->world;
    moved._41 += x;
    moved._42 += y;
    moved._43 += z;
    object->SetTransform(&moved);
}

}  // namespace atom_static_impl

// ---- shared ----------------------------------------------------------------------------------

void atom_unit_cube_box(const float m[16], float out[8]) {
    // Starting from the infinities lets the first corner set both bounds without a special case.
    float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (int corner = 0; corner < 8; ++corner) {
        // The three bits of the corner number pick the sides: corner 5, binary 101, is (0.5, -0.5,
        // 0.5). All eight are needed, because under rotation any of them may be the outermost.
        const float c[3] = {(corner & 1) ? 0.5f : -0.5f, (corner & 2) ? 0.5f : -0.5f, (corner & 4) ? 0.5f : -0.5f};
        for (int k = 0; k < 3; ++k) {
            // Row vector times matrix, with the translation in elements 12 to 14. An unrotated,
            // unscaled matrix moved to x = 10 gives 9.5 to 10.5 on that axis.
            const float v = c[0] * m[k] + c[1] * m[4 + k] + c[2] * m[8 + k] + m[12 + k];
            lo[k] = std::fmin(lo[k], v);
            hi[k] = std::fmax(hi[k], v);
        }
    }
    out[0] = lo[0], out[1] = lo[1], out[2] = lo[2], out[3] = hi[0], out[4] = hi[1], out[5] = hi[2];
    out[6] = out[7] = 0.0f;
}

void motionless_update_attachments(atom_c& atom, float ttl, MeshInstance_c* model) {
    if (!atom.has_attach_points()) return;
    attachment_context_s& context = attachment_context();
    // The context is reached by reference and not built here, so the fields are set anew before
    // use; these values also serve an atom without a frames mutator.
    context.animation = servlib::str_c("default");
    context.frame = 0.0f;
    context.animation_started = 0;
    // The flag is read before it is cleared, so a change of animation is announced to the
    // attachments once.
    context.new_animation = (atom.state_flags & ATOM_STATE_ANIM_CHANGED) != 0 ? 1 : 0;
    atom.state_flags &= ~ATOM_STATE_ANIM_CHANGED;
    context.fast_animation = (atom.state_flags & ATOM_STATE_PLAY_OPTION) != 0 ? 1 : 0;
    if (mutator_c* m = atom.mutator(atom_static_impl::kFramesChannel)) {
        auto* frames = dynamic_cast<mutator_frames_c*>(m);
        // A mutator of another type on this channel cannot supply frames and is treated as a fatal
        // error.
        if (frames == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        context.frame = frames->value;
        // The low byte of the state tells that the animation started; the next byte, tested below,
        // that it ended. A state of 0x0100 is therefore an end without a start.
        context.animation_started = static_cast<std::uint8_t>(frames->state() & 0xFF);
        // A life time of exactly -0.0 marks an atom that ends with its frames.
        const bool negative_zero = ttl == 0.0f && std::signbit(ttl);
        // Both zeros compare equal to 0.0, so the sign bit is what separates the mark from an
        // ordinary life time of 0.
        if (((frames->state() >> 8) & 0xFF) != 0 && negative_zero) {
            game_location_c* location = atom.location();
            // A location being destroyed is left to remove its atoms itself. In either case the
            // function returns at once, because the atom may be gone after remove_atom.
            if (location != nullptr && (location->flags & LOCATION_DESTROYING) == 0) location->remove_atom(&atom, true);
            return;
        }
        // Cleared only after both bytes were read, so that the same start or end is not reported
        // again on the next update.
        frames->clear_state();
    }
    context.model = model;
    context.relation = 0;
    atom.update_attach_points(context);
}

void motionless_start(atom_c& atom, float ttl) {
    const servlib::storage_folder_c* main = atom.main_folder();
    if (GameUiExists() && main != nullptr)
        if (const servlib::storage_folder_c* mutators = main->find_folder("mutators")) atom.read_mutators(*mutators);
    if (atom.has_attach_points())
        atom.state_flags |= 0x2;
    else
        atom.state_flags &= ~0x2u;
    if (ttl > 0.0f)
        atom.state_flags |= 0x10;
    else
        atom.state_flags &= ~0x10u;
    // Tested after the two bits above are settled, since it reads the same word. An atom without
    // any reason bit does not join the list here.
    if ((atom.state_flags & ATOM_REASON_MASK) != 0) atom.join_active_list();
}

atom_motionless_c::atom_motionless_c(const atom_create_params_s& params) : atom_c(params) {}

atom_motionless_c::~atom_motionless_c() {
    if (own_ != nullptr) own_->ReleaseRef();
    own_ = nullptr;
}

// Turns the "colmesh" text into the collision argument for creating the mesh: null when it is
// missing or "0", an empty name for "1", otherwise the name itself. A returned name points into
// holder, so holder must outlive its use.
const char* atom_motionless_c::collision_choice(servlib::str_c& holder) const {
    const servlib::storage_folder_c* main = main_folder();
    if (main == nullptr || main->find_item("colmesh") == nullptr) return nullptr;
    holder = main->get_str("colmesh");
    if (std::strcmp(holder.c_str(), "0") == 0) return nullptr;
    if (std::strcmp(holder.c_str(), "1") == 0) return "";
    return holder.c_str();
}

void atom_motionless_c::apply_blend() {
    const servlib::storage_folder_c* main = main_folder();
    if (!GameUiExists() || main == nullptr || main->find_item("blend") == nullptr) return;
    // An instanced atom yields no model instance, so its "blend" does not touch the mesh it
    // shares.
    if (MeshInstance_c* instance = model_instance()) instance->SetAlpha(main->get_float("blend", 1.0f));
}

MeshInstance_c* atom_motionless_c::model_instance() const { return own_ != nullptr ? own_->instance : nullptr; }

void atom_motionless_c::get_position(float out[4]) const {
    // Without an own mesh the answer is the origin with a fourth component of 1.
    out[0] = out[1] = out[2] = 0.0f;
    out[3] = 1.0f;
    if (own_ == nullptr) return;
    out[0] = own_->world._41;
    out[1] = own_->world._42;
    out[2] = own_->world._43;
    out[3] = own_->world._44;
}

void atom_motionless_c::draw_colmesh() {
    // An instanced static atom holds no mesh of its own.
    if (own_ != nullptr) draw_collision_mesh(own_->colMesh, reinterpret_cast<const float*>(&own_->world));
}

void* atom_motionless_c::add_effect(const char* name) { return own_ != nullptr ? atom_c::add_effect(name) : nullptr; }

// Answers whether the own mesh has a collision mesh; no animation is consulted.
bool atom_motionless_c::is_animated() { return own_ != nullptr && own_->colMesh != nullptr; }

void atom_motionless_c::add_to_world(void* world) {
    if (own_ != nullptr) {
        own_->objectFlags &= ~SceneFlag_Disabled;
        // Takes a further reference for the stay in the world, apart from the one the destructor
        // releases.
        own_->AddRef();
        if (SceneLightWorld_c* w = atom_static_impl::world_of(world)) w->AddLightObject(own_);
    }
    // Set even when there is no mesh, so users of the flag must test the mesh separately, as
    // refresh_in_world does.
    flags |= ATOM_IN_WORLD;
}

void atom_motionless_c::remove_from_world(void* world) {
    if (own_ != nullptr)
        if (SceneLightWorld_c* w = atom_static_impl::world_of(world)) w->DisableObject(own_);
    flags &= ~ATOM_IN_WORLD;
}

void atom_motionless_c::get_bbox(float out[8]) {
    if (own_ != nullptr) {
        atom_static_impl::box_of(*own_, out);
        return;
    }
    for (int k = 0; k < 8; ++k) out[k] = 0.0f;
}

void atom_motionless_c::update_view(float x, float y, float z) {
    // mesh_for_view is virtual, and through it a static atom decides whether it moves its own
    // mesh, the shared one or none.
    atom_static_impl::shift(mesh_for_view(), x, y, z);
    atom_c::update_view(x, y, z);
}

SceneObject_c* atom_motionless_c::mesh_for_view() const { return own_; }

void atom_motionless_c::refresh_in_world() {
    if (own_ == nullptr) return;
    // The placement is brought up to date first, so that MoveObject works from the mesh's present
    // position.
    own_->UpdatePlacement();
    if ((flags & ATOM_IN_WORLD) != 0 && g_currentSceneWorld != nullptr) g_currentSceneWorld->MoveObject(own_);
}

// The pointer leads into the mesh itself and must not be kept beyond it; join_instancing copies
// the matrix for that reason.
const float* atom_motionless_c::get_matrix() {
    static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    return own_ != nullptr ? reinterpret_cast<const float*>(&own_->world) : identity;
}

int atom_motionless_c::get_alpha() {
    MeshInstance_c* instance = model_instance();
    // Alpha is the top byte, from 0 to 255: colour 0x80FFFFFF gives 128. Note that set_alpha takes
    // a float instead.
    return instance != nullptr ? static_cast<int>(instance->colour >> 24) : 0;
}

void atom_motionless_c::set_alpha(float alpha) {
    if (MeshInstance_c* instance = model_instance()) instance->SetAlpha(alpha);
}

std::uint32_t atom_motionless_c::get_color() {
    MeshInstance_c* instance = model_instance();
    // Alpha is reported as full whatever the instance holds, and an atom without an instance is
    // opaque white.
    return instance != nullptr ? (instance->colour | 0xFF000000u) : 0xFFFFFFFFu;
}

void atom_motionless_c::set_color(std::uint32_t color) {
    // Keeps the instance's alpha and ignores the one passed in: 0x80112233 set to 0xFF445566
    // becomes 0x80445566.
    if (MeshInstance_c* instance = model_instance())
        instance->colour = (instance->colour & 0xFF000000u) | (color & 0xFFFFFFu);
}

servlib::str_c atom_motionless_c::get_cursor_name() {
    return cursor.length() != 0 ? cursor : servlib::str_c("nopath");
}

void atom_motionless_c::switch_mesh_collision(bool on) {
    // An instanced atom has no collision of its own to switch, so going offline changes only its
    // flags and registration.
    if (own_ == nullptr) return;
    if (on) {
        own_->objectFlags |= SceneFlag_Collision;
        own_->CreateCollision();
    } else {
        own_->objectFlags &= ~SceneFlag_Collision;
        own_->DestroyCollision();
    }
}

bool atom_motionless_c::set_offline(bool off) {
    // A repeated call must stop here: going offline twice would save the already cleared active
    // bit and lose the state to return to.
    if (off == offline_bit()) return false;
    if (off) {
        // Must come before COLSHAPE_ACTIVE is cleared below, as it records that very bit.
        save_enabled_bit();
        set_offline_bits(true);
        if ((flags & COLSHAPE_REGISTERED) != 0) unregister();
        flags &= ~COLSHAPE_ACTIVE;
        flags |= ATOM_HIDDEN;
        switch_mesh_collision(false);
    } else {
        // The shape becomes active again only if it was active when the atom went offline.
        if (saved_enabled_bit()) flags |= COLSHAPE_ACTIVE;
        update_transform(scale_, angle_z_);
        clear_transition_bit();
        flags &= ~ATOM_HIDDEN;
        switch_mesh_collision(true);
        // Dropped last, so the atom still counts as offline while its transform and collision are
        // being restored.
        set_offline_bits(false);
    }
    return true;
}

void atom_motionless_c::takt(float, bool) {
    // Time stands still for an offline atom: its life time, mutators and attachments all wait.
    if (offline_bit()) return;
    // The sign test comes first, so an atom with a life time of 0 or -0.0 is never counted down.
    if (ttl_ > 0.0f && tick_ttl(ttl_)) {
        if (location_ != nullptr && (location_->flags & LOCATION_DESTROYING) == 0) location_->remove_atom(this, true);
        return;
    }
    // Mutators run before the attachments so that these see the frame value of this step.
    apply_mutators();
    if ((flags & ATOM_DRAWN) != 0) update_attachments();
    step_clipper();
}

void atom_motionless_c::update_attachments() { motionless_update_attachments(*this, ttl_, model_instance()); }

void atom_motionless_c::set_light_params(const float v[4]) {
    // Only the fourth component is used, as the mip bias.
    if (MeshInstance_c* instance = light_instance(); instance != nullptr && v != nullptr) instance->mipBias = v[3];
}

MeshInstance_c* atom_motionless_c::light_instance() const { return own_ != nullptr ? own_->instance : nullptr; }

bool atom_motionless_c::save(void* context, void* out, servlib::storage_folder_c& folder, std::uint32_t flags_in) {
    if (!atom_c::save(context, out, folder, flags_in)) return false;
    // Written for offline atoms only; load takes a missing item to mean that there is nothing to
    // restore.
    if (offline_bit()) folder.add(new servlib::storage_uint_c("offsb", offline_saved_word()));
    return true;
}

void atom_motionless_c::load(const servlib::storage_folder_c& folder) {
    atom_c::load(folder);
    if (folder.find_item("offsb") == nullptr) return;
    // An offline atom goes offline at once (not at its start); then its
    // word is as saved.
    const std::uint32_t word = folder.get_uint("offsb", 0);
    if (word_says_offline(word)) set_offline(true);
    // Must follow set_offline, which records the present active bit; the saved word then puts back
    // the one recorded before saving.
    restore_offline_word(word);
}

void atom_motionless_c::start(std::uint32_t start_flags) {
    motionless_start(*this, ttl_);
    // An atom that load already took offline stays as it is: set_offline returns at once and the
    // restored word is not overwritten.
    const servlib::storage_folder_c* main = main_folder();
    // "offline" counts as set when it is given and not -1, the same test
    // that keeps a static atom out of instancing: 0 sends it offline too.
    if (GameUiExists() && (start_flags & 0x11) == 0 && main != nullptr && main->find_item("offline") != nullptr &&
        main->get_int("offline", -1) != -1)
        set_offline(true);
    state_flags |= 0x100000;
}

// ---- static atom ----------------------------------------------------------------------------

atom_static_c::atom_static_c(const atom_create_params_s& params) : atom_motionless_c(params) {
    kind_ = ATOM_KIND_STATIC;
    const servlib::storage_folder_c* main = main_folder();
    if (main != nullptr) model_ = main->get_str("model");
    // A model name can only have come from main, so main is not null inside this block.
    if (model_.length() != 0) {
        const bool offline_given = main->find_item("offline") != nullptr && main->get_int("offline", 0) != -1;
        if (main->get_int("instanced", 0) != 0 && !offline_given) {
            // Kept even when no shared mesh is found: moving such an atom later asks the location
            // to rebuild its instancing.
            flags |= ATOM_INSTANCEABLE;
            bool first = false;
            atom_engine_instmesh_c* mesh =
                location_ != nullptr ? location_->instance_layout().lookup(this, uid_, first) : nullptr;
            if (mesh != nullptr) {
                shared_ = mesh;
                shared_->AddRef();
                shared_referenced_ = true;
                // The first atom of a shared mesh becomes responsible for putting it into the
                // world and moving it there.
                if (first) flags |= ATOM_INSTANCE_RESPONSIBLE;
                flags |= ATOM_INSTANCED;
                flags |= ATOM_CONSTRUCTED;
                // In the running game the location's layout is the one its
                // file gave: losing the shared mesh is then an error.
                if (GameUiExists()) flags |= ATOM_INSTANCE_REQUIRED;
            }
        } else {
            flags &= ~ATOM_INSTANCEABLE;
        }
        // Covers both an atom that may not be instanced and one for which the layout has no mesh
        // yet.
        if (shared_ == nullptr) make_own_mesh(false);
    }
    read_ttl(ttl_, false);
    apply_blend();
}

atom_static_c::~atom_static_c() {
    // Only the shared reference is dropped here; the base destructor releases the own mesh.
    if (shared_referenced_ && shared_ != nullptr) shared_->ReleaseRef();
    shared_ = nullptr;
}

void atom_static_c::make_own_mesh(bool camera_collision) {
    // Holds the text collision may point to, so it must live until the mesh is created.
    servlib::str_c holder;
    const char* collision = collision_choice(holder);
    own_ = create_atom_staticmesh(model_.c_str(), collision, this, camera_collision);
    // A missing model is logged and leaves own_ null without ATOM_CONSTRUCTED; the other methods
    // accept such an atom.
    if (own_ == nullptr) {
        QXE_LOG(zv::LOG_ERROR, u"atom_static_c::atom_static_c", "model not found: %s", model_.c_str());
        return;
    }
    flags |= ATOM_CONSTRUCTED;
}

MeshInstance_c* atom_static_c::model_instance() const {
    // Null while instanced, so that alpha and colour set on one atom do not recolour the others
    // sharing the mesh.
    return (flags & ATOM_INSTANCED) != 0 ? nullptr : atom_motionless_c::model_instance();
}

MeshInstance_c* atom_static_c::light_instance() const {
    // Unlike model_instance this does reach the shared mesh, so light parameters set through one
    // atom hold for all its instances.
    if ((flags & ATOM_INSTANCED) != 0) return shared_ != nullptr ? shared_->instance : nullptr;
    return atom_motionless_c::light_instance();
}

SceneObject_c* atom_static_c::mesh_for_view() const {
    // The shared mesh moves once: through the atom that puts it into the world.
    if ((flags & ATOM_INSTANCED) != 0) return (flags & ATOM_INSTANCE_RESPONSIBLE) != 0 ? shared_ : nullptr;
    return own_;
}

bool atom_static_c::draws_mesh() const {
    return (flags & ATOM_INSTANCED) == 0 || (flags & ATOM_INSTANCE_RESPONSIBLE) != 0;
}

void atom_static_c::get_position(float out[4]) const {
    // Before its first placement an instanced atom has no matrix and no own mesh, and the base
    // answers with the origin.
    if ((flags & ATOM_INSTANCE_ADDED) != 0 && instance_matrix_ != nullptr) {
        out[0] = instance_matrix_[12];
        out[1] = instance_matrix_[13];
        out[2] = instance_matrix_[14];
        out[3] = instance_matrix_[15];
        return;
    }
    atom_motionless_c::get_position(out);
}

void* atom_static_c::add_effect(const char* name) {
    return (flags & ATOM_INSTANCED) != 0 ? nullptr : atom_motionless_c::add_effect(name);
}

bool atom_static_c::is_animated() { return (flags & ATOM_INSTANCED) == 0 && atom_motionless_c::is_animated(); }

void atom_static_c::add_to_world(void* world) {
    if ((flags & ATOM_INSTANCED) == 0) {
        atom_motionless_c::add_to_world(world);
        return;
    }
    if (shared_ != nullptr) {
        // Any instance may enable the shared mesh, but only the responsible one adds it, so it
        // enters the world once.
        shared_->objectFlags &= ~SceneFlag_Disabled;
        if ((flags & ATOM_INSTANCE_RESPONSIBLE) != 0) {
            shared_->AddRef();
            if (SceneLightWorld_c* w = atom_static_impl::world_of(world)) w->AddLightObject(shared_);
        }
    }
    flags |= ATOM_IN_WORLD;
}

void atom_static_c::remove_from_world(void* world) {
    if ((flags & ATOM_INSTANCED) == 0) {
        atom_motionless_c::remove_from_world(world);
        return;
    }
    // Only the responsible atom takes the shared mesh out, and only if it is not disabled already;
    // the others merely drop their flag.
    if ((flags & ATOM_INSTANCE_ADDED) != 0 && shared_ != nullptr && (flags & ATOM_INSTANCE_RESPONSIBLE) != 0 &&
        (shared_->objectFlags & SceneFlag_Disabled) == 0)
        if (SceneLightWorld_c* w = atom_static_impl::world_of(world)) w->DisableObject(shared_);
    flags &= ~ATOM_IN_WORLD;
}

void atom_static_c::set_transform_matrix(const float m[16]) {
    if ((flags & ATOM_INSTANCED) == 0) {
        // An instanceable atom that moves with its own mesh may now fit another group, since
        // groups depend on scene tiles.
        if ((flags & ATOM_INSTANCEABLE) != 0 && location_ != nullptr) location_->flags |= LOCATION_REBUILD_INSTANCING;
        if (own_ != nullptr) own_->SetTransform(reinterpret_cast<const D3DXMATRIX*>(m));
        return;
    }
    // The first placement registers the atom with the shared mesh. From then on
    // ATOM_INSTANCE_ADDED implies that instance_matrix_ exists, which the copy further down relies
    // on.
    if ((flags & ATOM_INSTANCE_ADDED) == 0) {
        instance_matrix_ = std::make_unique<float[]>(16);
        std::memcpy(instance_matrix_.get(), m, 64);
        if (shared_ != nullptr)
            shared_->add_instance(this, model_.c_str(), *reinterpret_cast<const D3DXMATRIX*>(instance_matrix_.get()));
        flags |= ATOM_INSTANCE_ADDED;
        return;
    }
    std::memcpy(instance_matrix_.get(), m, 64);
    // A later move does not alter the shared mesh directly: the atom's group is removed from the
    // layout and the location is asked to rebuild.
    if (location_ != nullptr) {
        location_->instance_layout().remove_group(uid_);
        location_->schedule_instancing_rebuild();
    }
}

void atom_static_c::get_bbox(float out[8]) {
    if ((flags & ATOM_INSTANCED) != 0 && instance_matrix_ != nullptr) {
        // The box is that of a cube of side 1 around the origin under the instance matrix, not one
        // measured from the model.
        atom_unit_cube_box(instance_matrix_.get(), out);
        return;
    }
    atom_motionless_c::get_bbox(out);
}

void atom_static_c::refresh_in_world() {
    if ((flags & ATOM_INSTANCED) == 0) {
        atom_motionless_c::refresh_in_world();
        return;
    }
    if ((flags & ATOM_INSTANCE_RESPONSIBLE) == 0 || shared_ == nullptr) return;
    shared_->UpdatePlacement();
    if ((flags & ATOM_IN_WORLD) != 0 && g_currentSceneWorld != nullptr) g_currentSceneWorld->MoveObject(shared_);
}

const float* atom_static_c::get_matrix() {
    if ((flags & ATOM_INSTANCED) != 0 && instance_matrix_ != nullptr) return instance_matrix_.get();
    return atom_motionless_c::get_matrix();
}


// STATIC_OFFLINE_DONE is not cleared on the way back, so it remains as a trace that the atom was
// offline once.
void atom_static_c::set_offline_bits(bool on) {
    if (on)
        offline_word_ |= STATIC_OFFLINE | STATIC_OFFLINE_DONE;
    else
        offline_word_ &= ~STATIC_OFFLINE;
}

void atom_static_c::save_enabled_bit() {
    if ((flags & COLSHAPE_ACTIVE) != 0)
        offline_word_ |= STATIC_SAVED_ENABLED;
    else
        offline_word_ &= ~STATIC_SAVED_ENABLED;
}

void atom_static_c::leave_instancing(bool defer_mesh) {
    // Noted first because remove_from_world clears the flag. That call must in turn precede the
    // clearing of the instancing flags, by which it recognizes the shared mesh and the responsible
    // atom.
    const bool attached = (flags & ATOM_IN_WORLD) != 0;
    if (attached) remove_from_world(nullptr);
    flags &= ~(ATOM_INSTANCED | ATOM_INSTANCE_ADDED | ATOM_INSTANCE_RESPONSIBLE);
    if (shared_referenced_ && shared_ != nullptr) shared_->ReleaseRef();
    shared_ = nullptr;
    shared_referenced_ = false;
    if ((flags & ATOM_INSTANCE_REQUIRED) != 0) {
        if (GameUiExists() && (location_ == nullptr || (location_->flags & LOCATION_DESTROYING) == 0))
            DAchtung("Instanced mesh has destroyed in game mode: %s / %s", name_.c_str(), model_.c_str());
        // Such an atom gets no own mesh here; it keeps its instance matrix and waits for the
        // rebuild to give it a shared mesh again.
        if (location_ != nullptr) location_->schedule_instancing_rebuild();
        return;
    }
    // The tiles kept from the join are those a new own mesh would get only
    // when it would go into the same world the same way.
    if (defer_mesh && joined_tiles_known_ && own_ == nullptr && joined_attached_ == attached &&
        joined_world_ == static_cast<const void*>(g_currentSceneWorld)) {
        // Saves making a mesh that a following join_instancing would release at once;
        // finish_leaving makes it if no join comes.
        own_mesh_deferred_ = true;
        deferred_attached_ = attached;
        return;
    }
    make_mesh_after_leaving(attached);
}

void atom_static_c::finish_leaving() {
    // A join in the meantime has cleared the mark, and nothing is left to do.
    if (!own_mesh_deferred_) return;
    own_mesh_deferred_ = false;
    make_mesh_after_leaving(deferred_attached_);
}

void atom_static_c::make_mesh_after_leaving(bool attached) {
    float m[16];
    const bool had_matrix = instance_matrix_ != nullptr;
    if (had_matrix) std::memcpy(m, instance_matrix_.get(), 64);
    if (own_ == nullptr) make_own_mesh(false);
    if (own_ == nullptr) return;
    // Set on the mesh directly: set_transform_matrix would mark the location for another
    // instancing rebuild although the atom has not moved.
    if (had_matrix) own_->SetTransform(reinterpret_cast<const D3DXMATRIX*>(m));
    // An atom that was outside the world gets its mesh disabled, until add_to_world enables it.
    if (attached)
        add_to_world(nullptr);
    else
        own_->objectFlags |= SceneFlag_Disabled;
}

void atom_static_c::join_instancing(atom_engine_instmesh_c* mesh, bool responsible) {
    if (mesh == nullptr) return;
    // A deferred atom has neither mesh nor place in the world: its matrix is
    // the instance matrix it left with, its place the one it left.
    const bool deferred = own_mesh_deferred_;
    own_mesh_deferred_ = false;
    float m[16];
    // Copied before anything is released, because the source may lie inside the own mesh that is
    // given up below.
    std::memcpy(m, deferred && instance_matrix_ != nullptr ? instance_matrix_.get() : get_matrix(), 64);
    if (instance_matrix_ == nullptr) instance_matrix_ = std::make_unique<float[]>(16);
    std::memcpy(instance_matrix_.get(), m, 64);
    const bool attached = deferred ? deferred_attached_ : (flags & ATOM_IN_WORLD) != 0;
    // Done while the flags and own_ still describe the old state, so that the right mesh leaves
    // the world.
    if (attached && !deferred) remove_from_world(nullptr);
    if (own_ != nullptr) {
        // The tiles are read while the own mesh still exists; leave_instancing and
        // instancing_tiles use them later in its place.
        instancing_tiles(joined_tiles_);
        joined_tiles_known_ = true;
        joined_attached_ = attached;
        joined_world_ = g_currentSceneWorld;
        own_->ReleaseRef();
    } else if (!deferred) {
        // With no own mesh to measure, tiles from an earlier join may be stale. A deferred atom
        // keeps them, as they still describe where it stands.
        joined_tiles_known_ = false;
    }
    own_ = nullptr;
    if (shared_referenced_ && shared_ != nullptr) shared_->ReleaseRef();
    shared_ = mesh;
    shared_->AddRef();
    shared_referenced_ = true;
    flags |= ATOM_INSTANCED | ATOM_INSTANCE_ADDED;
    if (responsible)
        flags |= ATOM_INSTANCE_RESPONSIBLE;
    else
        flags &= ~ATOM_INSTANCE_RESPONSIBLE;
    shared_->add_instance(this, model_.c_str(), *reinterpret_cast<const D3DXMATRIX*>(instance_matrix_.get()));
    // Comes after the new flags are set, so that it takes the instanced path and a responsible
    // atom brings in the shared mesh.
    if (attached) add_to_world(nullptr);
}

void atom_static_c::instancing_tiles(std::int32_t out[6]) const {
    // Scene tiles of the placed mesh; without a mesh the tile under the
    // position stands for them.
    const SceneStaticMesh_c* mesh = own_;
    if (mesh != nullptr && !mesh->range.empty) {
        const TileRange_t& r = mesh->range;
        const std::int32_t tiles[6] = {r.x0, r.x1, r.y0, r.y1, r.z0, r.z1};
        std::memcpy(out, tiles, sizeof tiles);
        return;
    }
    // Keeps a deferred atom comparable with the others during a rebuild without making its mesh.
    if (mesh == nullptr && own_mesh_deferred_) {
        std::memcpy(out, joined_tiles_, sizeof joined_tiles_);
        return;
    }
    float p[4];
    get_position(p);
    // Tiles are 16 units wide, so x = 40 lies in tile 2. Rounding down matters below zero: x = -1
    // belongs to tile -1, whereas a plain cast would give 0.
    const auto x = static_cast<std::int32_t>(std::floor(p[0] / 16.0f));
    const auto z = static_cast<std::int32_t>(std::floor(p[2] / 16.0f));
    const std::int32_t tiles[6] = {x, x, 0, 0, z, z};
    std::memcpy(out, tiles, sizeof tiles);
}

bool atom_static_c::same_instancing(const atom_static_c& other) const {
    // Atoms match when they have the same name and cover exactly the same tiles; one differing
    // bound is enough to part them.
    if (std::strcmp(name_.c_str(), other.name_.c_str()) != 0) return false;
    std::int32_t a[6], b[6];
    instancing_tiles(a);
    other.instancing_tiles(b);
    return std::memcmp(a, b, sizeof a) == 0;
}

// ---- land atom ------------------------------------------------------------------------------

atom_land_c::atom_land_c(const atom_create_params_s& params) : atom_motionless_c(params) {
    kind_ = ATOM_KIND_LAND;
    const servlib::storage_folder_c* main = main_folder();
    const servlib::str_c model = main != nullptr ? main->get_str("model") : servlib::str_c();
    // Without a model name the atom exists with no mesh and no error is logged; a name that cannot
    // be loaded is logged.
    if (model.length() != 0) {
        servlib::str_c holder;
        own_ = create_land_object(model.c_str(), collision_choice(holder), this);
        if (own_ == nullptr)
            QXE_LOG(zv::LOG_ERROR, u"atom_land_c::atom_land_c", "model not found: %s", model.c_str());
        else
            flags |= ATOM_CONSTRUCTED;
    }
    read_ttl(ttl_, false);
    apply_blend();
}

void atom_land_c::set_transform_matrix(const float m[16]) {
    // A land atom has no shared mesh, so moving it needs no instancing rebuild.
    if (own_ != nullptr) own_->SetTransform(reinterpret_cast<const D3DXMATRIX*>(m));
}

// Land atoms keep the offline bits in flags itself, not in a word of their own. As with static
// atoms, the done bit outlasts the return.
void atom_land_c::set_offline_bits(bool on) {
    if (on)
        flags |= ATOM_LAND_OFFLINE | ATOM_LAND_OFFLINE_DONE;
    else
        flags &= ~ATOM_LAND_OFFLINE;
}

void atom_land_c::save_enabled_bit() {
    if ((flags & COLSHAPE_ACTIVE) != 0)
        flags |= ATOM_LAND_SAVED_ENABLED;
    else
        flags &= ~ATOM_LAND_SAVED_ENABLED;
}

void atom_land_c::restore_offline_word(std::uint32_t word) {
    // Takes over just the masked bits, because the same word holds unrelated state such as
    // ATOM_IN_WORLD that a saved word must not change.
    flags = (flags & ~ATOM_LAND_OFFSB_MASK) | (word & ATOM_LAND_OFFSB_MASK);
}

// ---- registry -------------------------------------------------------------------------------

void atom_static_install() {
    // Has to run before atoms of these two kinds are created through the registry. Each function
    // returns a newly allocated atom.
    atom_register_kind(ATOM_KIND_STATIC,
                       [](const atom_create_params_s& params) -> atom_c* { return new atom_static_c(params); });
    atom_register_kind(ATOM_KIND_LAND,
                       [](const atom_create_params_s& params) -> atom_c* { return new atom_land_c(params); });
}
