/*
 * Lets an atom own a list of meshes, of which one is current, and play named animations on them.
 * Construction loads the meshes from the definition's "main" folder. play_animation turns a name
 * into an animation list with its frame events, and select_model shows the right mesh and gives it
 * the list. Each step then advances the mesh, fires the events that came due and settles what
 * follows an end. An atom may have no mesh at all: the methods test current() for null, and the
 * matrix is then kept in modelless_. animation_ names what plays, final_pose_ the last animation
 * that ran out, and the record saves both.
 */
#include "game/atoms/atom_animated.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/scene/animation.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/servlib/storage/storage.h"
#include "game/atoms/anim_sequence.h"
#include "game/atoms/attachment.h"
#include "game/atoms/brain.h"
#include "game/atoms/client.h"
#include "game/atoms/client_hero.h"
#include "game/atoms/mesh_clipper.h"
#include "game/core/anim_description.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"
#include "game/location/game_location.h"
#include "game/location/atom_mesh_objects.h"
#include "game/location/game_scene_objects.h"
#include "game/location/landscape.h"
#include "platform/d3d9_base/d3dx_math.h"

namespace atom_animated_impl {

constexpr const char* kPlaceholderModel = "h_portal.bms";

// A null world means the current scene world, which can be null itself, so callers still test the
// result.
SceneLightWorld_c* world_of(void* world) {
    return world != nullptr ? static_cast<SceneLightWorld_c*>(world) : g_currentSceneWorld;
}

// A null second text compares as the empty one.
bool same_text(const servlib::str_c& a, const char* b) { return std::strcmp(a.c_str(), b != nullptr ? b : "") == 0; }

// The hero's client (null without one); a client of another class is the
// fatal conversion.
client_hero_c* hero_client_of(const atom_c& atom) {
    client_base_c* client = atom.client();
    if (client == nullptr) return nullptr;
    auto* hero = dynamic_cast<client_hero_c*>(client);
    if (hero == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    return hero;
}

// The atom's client when it is a flying hero's.
bool flying_hero_client(const atom_c& atom) {
    // The cast of a null client gives null, so an atom without a client answers false. Unlike
    // hero_client_of, a client of another class is no error here.
    auto* hero = dynamic_cast<client_hero_c*>(atom.client());
    return hero != nullptr && hero->fly_mode();
}

bool ui_blocking() {
    return GameUiExists() && g_core != nullptr && g_core->ui != nullptr && g_core->ui->blocking_modes() != 0;
}

// The skin prefix of the hero's models: game.ini's "HeroSkin", the game
// UI's skin number when that is negative; 0 means none.
std::int32_t hero_skin() {
    // A configured 0 stays 0 and means no prefix. Only a negative value, or no config at all, asks
    // the game UI.
    std::int32_t skin = -1;
    if (game_config_c* config = g_game_config()) skin = config->HeroSkin;
    if (skin < 0) skin = g_core != nullptr && g_core->ui != nullptr ? g_core->ui->skin_number() : 0;
    return skin;
}

}  // namespace atom_animated_impl

using namespace atom_animated_impl;

// ---- construction ------------------------------------------------------------------------

atom_animated_c::atom_animated_c(const atom_create_params_s& params, bool character) : atom_c(params) {
    flags |= ATOM_ANIMATED;
    const servlib::storage_folder_c* main = main_folder();
    load_models(params, main, character);
    // With "mapicon" 1 the atom counts as a placeholder even when its real models load.
    if (params.allow_placeholder != 0 && main != nullptr) placeholder_ = main->get_int("mapicon", -1) == 1;
    bool any = false;
    // A folder of models can leave a list of nulls only, which counts as having no model.
    for (atom_engine_animmesh_c* m : models_) any = any || m != nullptr;
    if (!any) {
        models_.clear();
        // One slot is kept even when it stays null, so the list is never empty after this branch.
        models_.push_back(nullptr);
        if (params.allow_placeholder != 0) {
            servlib::str_c holder;
            models_[0] = create_atom_animmesh(kPlaceholderModel, collision_choice(holder), this,
                                              static_cast<std::int32_t>(params.mesh_class), character);
            placeholder_ = true;
            if (GameUiExists()) flags |= ATOM_HIDDEN;
        }
    }
    // Set whether or not a mesh was made: an atom without one still counts as constructed.
    flags |= ATOM_CONSTRUCTED;
}

// "model" is either one text or a folder of texts. The place in the folder is the model index that
// animation descriptions and select_model use.
void atom_animated_c::load_models(const atom_create_params_s& params, const servlib::storage_folder_c* main,
                                  bool character) {
    if (main == nullptr) return;
    std::vector<servlib::str_c> names;
    bool folder_of_models = false;
    if (const servlib::storage_item_base_c* item = main->find_item("model")) {
        if (item->kind() == servlib::storage_kind_folder) {
            folder_of_models = true;
            const auto* folder = static_cast<const servlib::storage_folder_c*>(item);
            for (std::uint32_t i = 0; i < folder->count(); ++i) names.push_back(folder->get(i)->get_str());
        } else {
            names.push_back(item->get_str());
        }
    }
    // The skin number goes in front of the file name: skin 3 and "rider.bms" load "3rider.bms".
    std::string prefix;
    if (params.use_hero_skin != 0 && GameUiExists()) {
        const std::int32_t skin = hero_skin();
        if (skin != 0) prefix = std::to_string(skin);
    }
    // collision may point into holder, so holder has to live until the last mesh is made.
    servlib::str_c holder;
    const char* collision = collision_choice(holder);
    for (const servlib::str_c& name : names) {
        const std::string full = prefix + name.c_str();
        atom_engine_animmesh_c* model = create_atom_animmesh(full.c_str(), collision, this,
                                                             static_cast<std::int32_t>(params.mesh_class), character);
        if (model == nullptr)
            QXE_LOG(zv::LOG_ERROR, u"atom_animated_c::atom_animated_c", "model not found: %s", full.c_str());
        // A failed model of a folder keeps its slot as null, so the later indices do not shift: if
        // the second of three fails, the third is still index 2. A failed single model adds
        // nothing.
        if (model != nullptr || folder_of_models) models_.push_back(model);
    }
}

// The answer has three forms for create_atom_animmesh: "" for a missing key or "0", null for "1",
// and otherwise the text itself. In the last case the pointer belongs to holder and dies with it.
const char* atom_animated_c::collision_choice(servlib::str_c& holder) const {
    const servlib::storage_folder_c* main = main_folder();
    holder = main != nullptr ? main->get_str("colmesh") : servlib::str_c();
    if (holder.length() == 0 || std::strcmp(holder.c_str(), "0") == 0) return "";
    if (std::strcmp(holder.c_str(), "1") == 0) return nullptr;
    return holder.c_str();
}

atom_animated_c::~atom_animated_c() {
    for (atom_engine_animmesh_c*& m : models_) {
        if (m == nullptr) continue;
        // Released by its atom: the scene must not call back into it.
        m->owner = nullptr;
        // Drops the atom's own reference only; a world that was given one in add_to_world may keep
        // the mesh alive longer.
        m->ReleaseRef();
        m = nullptr;
    }
}

// ---- models ------------------------------------------------------------------------------

atom_engine_animmesh_c* atom_animated_c::model(std::int32_t index) const {
    // A negative index, one past the end and an empty slot all give null, so callers need only one
    // test.
    return index >= 0 && index < model_count() ? models_[static_cast<std::size_t>(index)] : nullptr;
}

MeshInstance_c* atom_animated_c::current_instance() const {
    atom_engine_animmesh_c* m = current();
    return m != nullptr ? m->instance : nullptr;
}

Animation_c* atom_animated_c::current_animation() {
    atom_engine_animmesh_c* m = current();
    return m != nullptr ? m->animation : nullptr;
}

void atom_animated_c::get_position(float out[4]) const {
    out[0] = out[1] = out[2] = 0.0f;
    out[3] = 1.0f;
    atom_engine_animmesh_c* m = current();
    if (m == nullptr) {
        // Floats 12 to 15 are the fourth row of the matrix, its translation.
        std::copy(modelless_ + 12, modelless_ + 16, out);
        return;
    }
    out[0] = m->world._41;
    out[1] = m->world._42;
    out[2] = m->world._43;
    out[3] = m->world._44;
}

void* atom_animated_c::add_effect(const char* name) { return current() != nullptr ? atom_c::add_effect(name) : nullptr; }

const float* atom_animated_c::get_locator_matrix(int index) {
    MeshInstance_c* instance = current_instance();
    if (instance == nullptr) return nullptr;
    return reinterpret_cast<const float*>(instance->GetAttachMatrix(index));
}

void atom_animated_c::update_palette() {
    atom_engine_animmesh_c* m = current();
    if (m != nullptr) m->instance->UpdatePalette(m->animation);
}

bool atom_animated_c::is_animated() {
    atom_engine_animmesh_c* m = current();
    return m != nullptr && m->animation != nullptr;
}

// Clears the disabled mark first, because a mesh that remove_from_world or select_model took out
// may come back here.
void atom_animated_c::add_to_world(void* world) {
    if (atom_engine_animmesh_c* m = current()) {
        m->objectFlags &= ~SceneFlag_Disabled;
        // The world takes over the reference added for it.
        if (SceneLightWorld_c* w = world_of(world)) {
            m->AddRef();
            w->AddLightObject(m);
        }
    }
    // Set even when there is no mesh or world to add to: select_model reads ATOM_IN_WORLD and adds
    // a mesh chosen later.
    flags |= ATOM_IN_WORLD | ATOM_ADDED;
}

// A second call does nothing, as the flag is already gone. The mesh is disabled in the world but
// stays owned by the atom, ready for another add_to_world.
void atom_animated_c::remove_from_world(void* world) {
    if ((flags & ATOM_IN_WORLD) == 0) return;
    if (atom_engine_animmesh_c* m = current())
        if (SceneLightWorld_c* w = world_of(world)) w->DisableObject(m);
    flags &= ~ATOM_IN_WORLD;
    release_attachments();
    // In the arena the collision shape stays registered although the atom has left the world.
    const bool arena = location_ != nullptr && (location_->flags & LOCATION_ARENA) != 0;
    if (!arena && (flags & COLSHAPE_REGISTERED) != 0) unregister();
}

// Applies the matrix as given, or first tilts it to the ground under the atom. The tilt needs the
// game UI, a location, and either a sloping bit or the hero kind.
void atom_animated_c::set_transform_matrix(const float m[16]) {
    atom_engine_animmesh_c* model_now = current();
    if (model_now == nullptr) {
        // Reported once per atom, while the matrix is stored on each call so that get_matrix and
        // get_position follow it.
        if (!modelless_reported_)
            QXE_LOG(zv::LOG_ERROR, u"atom_animated_c::set_transform_matrix", "no mesh in atom animated");
        modelless_reported_ = true;
        std::copy(m, m + 16, modelless_);
        return;
    }
    const bool sloping_v = (state_flags & ATOM_STATE_SLOPING_V) != 0;
    const bool sloping_h = (state_flags & ATOM_STATE_SLOPING_H) != 0;
    const bool hero = kind_ == ATOM_KIND_HERO;
    if (!GameUiExists() || location_ == nullptr || !(sloping_v || sloping_h || hero)) {
        model_now->SetTransform(reinterpret_cast<const D3DXMATRIX*>(m));
        return;
    }
    float pitch = 0.0f;
    float roll = 0.0f;
    const float px = m[12];
    const float pz = m[14];
    const location_landscape_c& land = location_->landscape();
    // The ground points a third of a unit before and behind (beside) the
    // position, along the matrix's forward (side) axis.
    const auto along = [&](float ax, float az, float& out_x, float& out_z) {
        // Only the direction on the ground plane counts, so the atom's scale drops out: the axis
        // (0, 2) has length 2 and gives the offset (0, 0.33). An axis without ground length gives
        // no offset instead of a division by zero.
        const float length = std::sqrt(ax * ax + az * az);
        out_x = length > 0.0f ? ax / length * 0.33f : 0.0f;
        out_z = length > 0.0f ? az / length * 0.33f : 0.0f;
    };
    if (sloping_v) {
        float fx = 0.0f, fz = 0.0f;
        along(m[8], m[10], fx, fz);
        // Pitch is measured from the point in front to the point behind. The roll below takes its
        // two points in the opposite order, the negative side first; swapping either pair turns
        // the sign of that tilt.
        const float a[2] = {px + fx, pz + fz};
        const float b[2] = {px - fx, pz - fz};
        pitch = land.terrain_pitch(a, b);
    }
    if (sloping_h) {
        float sx = 0.0f, sz = 0.0f;
        along(m[0], m[2], sx, sz);
        const float a[2] = {px - sx, pz - sz};
        const float b[2] = {px + sx, pz + sz};
        roll = land.terrain_pitch(a, b);
    }
    // A hero comes here even without sloping bits, with both angles 0. Mind the argument order:
    // roll first, then pitch.
    if (hero)
        if (client_hero_c* client = hero_client_of(*this)) client->apply_flight_tilt(roll, pitch);
    if (pitch == 0.0f && roll == 0.0f) {
        model_now->SetTransform(reinterpret_cast<const D3DXMATRIX*>(m));
        return;
    }
    D3DXMATRIX rotation;
    D3DXMatrixRotationYawPitchRoll(&rotation, 0.0f, pitch, roll);
    D3DXMATRIX tilted;
    // With row vectors the left factor acts first, so the model tilts about its own origin and is
    // then placed by m. The other order would swing it around the world's origin.
    D3DXMatrixMultiply(&tilted, &rotation, reinterpret_cast<const D3DXMATRIX*>(m));
    model_now->SetTransform(&tilted);
}

// All eight floats are zero without a mesh or without a box, so callers never read stale values.
void atom_animated_c::get_bbox(float out[8]) {
    for (int k = 0; k < 8; ++k) out[k] = 0.0f;
    atom_engine_animmesh_c* m = current();
    if (m == nullptr) return;
    if (const BoundingBox_t* box = m->GetBoundingBox()) std::memcpy(out, box, sizeof(float) * 8);
}

// Shifts the mesh's present matrix directly instead of going through set_transform_matrix, so the
// ground tilt is not worked out again for the new place.
void atom_animated_c::update_view(float x, float y, float z) {
    atom_engine_animmesh_c* m = current();
    if (m == nullptr) return;
    D3DXMATRIX moved = m->world;
    moved._41 += x;
    moved._42 += y;
    moved._43 += z;
    m->SetTransform(&moved);
    refresh_in_world();
}

bool atom_animated_c::marker_from_model(float out[16]) {
    const float* m = get_matrix();
    if (m == nullptr) return false;
    std::memcpy(out, m, 16 * sizeof(float));
    return true;
}

// Only a missing key gives "undef"; a "receiver" that is present but empty is returned empty.
servlib::str_c atom_animated_c::receiver_name() const {
    const servlib::storage_folder_c* main = main_folder();
    const servlib::storage_item_base_c* receiver = main != nullptr ? main->find_item("receiver") : nullptr;
    return receiver != nullptr ? servlib::str_c(receiver->get_str().c_str()) : servlib::str_c("undef");
}

// Without the game UI or the "blend" key the alpha is left alone. set_alpha below clamps the
// value, so a blend of 1.5 acts as 1.
void atom_animated_c::blend_in_game() {
    const servlib::storage_folder_c* main = main_folder();
    if (!GameUiExists() || main == nullptr) return;
    if (const servlib::storage_item_base_c* blend = main->find_item("blend")) set_alpha(blend->get_float());
}

// The order matters. Mutators move the atom before the attachments read its matrix, and
// update_attachments hands on and clears the started marks before step_animation can set new ones,
// so an animation started at the end of this step reaches the points in the next. The removed flag
// is read last, so that a removal marked during the step shows in the answer.
bool atom_animated_c::step_battle_unit(bool held) {
    if ((state_flags & ATOM_REASON_MUTATORS) != 0) apply_mutators();
    update_attachments();
    step_clipper();
    step_animation(held);
    return (flags & ATOM_REMOVED) == 0;
}

// The mesh's placement is renewed in any case; the scene is told of the move only while the atom
// is in the world.
void atom_animated_c::refresh_in_world() {
    atom_engine_animmesh_c* m = current();
    if (m == nullptr) return;
    m->UpdatePlacement();
    if ((flags & ATOM_IN_WORLD) != 0 && g_currentSceneWorld != nullptr) g_currentSceneWorld->MoveObject(m);
}

const float* atom_animated_c::get_matrix() {
    // Without a model the atom's matrix is the one it keeps itself: saves
    // write it ("tr") and loads put the atom back there.
    atom_engine_animmesh_c* m = current();
    return m != nullptr ? reinterpret_cast<const float*>(&m->world) : modelless_;
}

// Returns the top byte of the colour, 0 to 255, while set_alpha takes 0 to 1: the colour
// 0x80FFFFFF gives 128. Without a mesh the answer is 0.
int atom_animated_c::get_alpha() {
    MeshInstance_c* instance = current_instance();
    return instance != nullptr ? static_cast<int>(instance->colour >> 24) : 0;
}

void atom_animated_c::set_transparency(float value) {
    if (MeshInstance_c* instance = current_instance()) instance->SetFade(value);
}

// Fade is kept apart from the alpha byte; an atom without a mesh answers 1.
float atom_animated_c::get_transparency() const {
    const MeshInstance_c* instance = current_instance();
    return instance != nullptr ? instance->fade : 1.0f;
}

void atom_animated_c::set_alpha(float alpha) {
    if (MeshInstance_c* instance = current_instance()) instance->SetAlpha(std::fmin(std::fmax(alpha, 0.0f), 1.0f));
}

// The alpha byte is masked to full, so 0x80112233 reads as 0xFF112233. A result of 0 therefore
// means there is no mesh instance.
std::uint32_t atom_animated_c::get_color() {
    MeshInstance_c* instance = current_instance();
    return instance != nullptr ? (instance->colour | 0xFF000000u) : 0;
}

void atom_animated_c::set_color(std::uint32_t color) {
    // The alpha byte of the argument is ignored and the present one kept; alpha changes through
    // set_alpha.
    if (MeshInstance_c* instance = current_instance())
        instance->colour = (instance->colour & 0xFF000000u) | (color & 0xFFFFFFu);
}

void atom_animated_c::set_light_params(const float v[4]) { set_models_light_bias(v[3]); }

// Goes to every model, not just the current one, so that a later switch by select_model does not
// change the look.
void atom_animated_c::set_models_light_bias(float bias) {
    for (atom_engine_animmesh_c* model : models_)
        if (model != nullptr && model->instance != nullptr) model->instance->mipBias = bias;
}

void atom_animated_c::draw_colmesh() {
    if (atom_engine_animmesh_c* model = current())
        draw_collision_mesh(model->colMesh, reinterpret_cast<const float*>(&model->world));
}

// Fills the shared context from the current mesh and passes it to the points. The two marks at the
// end are used up here, so the points see each start once.
void atom_animated_c::update_attachments() {
    if (!has_attach_points()) return;
    attachment_context_s& context = attachment_context();
    context.animation = variant_;
    atom_engine_animmesh_c* m = current();
    context.frame = m != nullptr ? m->anim_time_in_range() : 0.0f;
    const bool started = (flags & ATOM_ANIM_STARTED) != 0;
    context.animation_started = started ? 1 : 0;
    // A restart of the same animation gives animation_started 1 but new_animation 0; only a
    // changed name sets both.
    context.new_animation = started && (state_flags & ATOM_STATE_ANIM_CHANGED) != 0 ? 1 : 0;
    context.model = m != nullptr ? m->instance : nullptr;
    context.relation = get_relation();
    context.fast_animation = (state_flags & ATOM_STATE_PLAY_OPTION) != 0 ? 1 : 0;
    update_attach_points(context);
    flags &= ~ATOM_ANIM_STARTED;
    state_flags &= ~ATOM_STATE_ANIM_CHANGED;
}

// ---- playing -----------------------------------------------------------------------------

const char* atom_animated_c::water_name(const char* name) const {
    // Only "idle" is exchanged, and only when the atom's description really has "wateridle".
    if ((flags & ATOM_IN_WATER) == 0 || std::strcmp(name, "idle") != 0 || g_core == nullptr) return name;
    return g_core->get_anim_desc(name_.c_str(), "wateridle") != nullptr ? "wateridle" : name;
}

// Finds the description of the name, lets it build the animation list, and gives that to the
// chosen model. The name, clipper and event position change only after the model has taken the
// list.
bool atom_animated_c::play_animation(const char* name_in, bool keep_if_same, bool option) {
    if (location_ == nullptr || name_in == nullptr) return false;
    // The name is copied: callers may pass the atom's own texts.
    const std::string name = water_name(name_in);
    // Compared after the water exchange, so "idle" asked again in water matches the "wateridle"
    // that is playing.
    const bool same = same_text(animation_, name.c_str());
    if (same)
        state_flags &= ~ATOM_STATE_ANIM_CHANGED;
    else
        state_flags |= ATOM_STATE_ANIM_CHANGED;
    // The running animation goes on untouched, its option included; the atom only makes sure it is
    // in the active list.
    if (keep_if_same && same) {
        activate(ATOM_REASON_ANIMATION);
        return true;
    }
    if (option)
        state_flags |= ATOM_STATE_PLAY_OPTION;
    else
        state_flags &= ~ATOM_STATE_PLAY_OPTION;
    // Used when there is no description or no list: the atom then has no animation name and loses
    // the animation reason, while the mesh itself is not touched.
    const auto drop = [this] {
        animation_ = servlib::str_c();
        deactivate(ATOM_REASON_ANIMATION);
        return false;
    };
    anim_description_s* description = g_core != nullptr ? g_core->get_anim_desc(name_.c_str(), name.c_str()) : nullptr;
    if (description == nullptr) return drop();

    std::int32_t model_index = -1;
    servlib::str_c clip;
    anim_create_out_s out;
    // The description writes straight into the atom's events and variant fields; only the model
    // index and the clipper name pass through locals.
    out.m = &model_index;
    out.events = &events_;
    out.name = &variant_;
    out.index = &variant_index_;
    out.clip = &clip;
    Animation_c* list = nullptr;
    if (!same) {
        // A new name starts with no earlier variant. A repeated one keeps the index and hands over
        // the current animation for the restart.
        variant_index_ = 0xFFFFFFFFu;
        list = description->create_animation(option, &out);
    } else {
        list = description->restart_animation(current_animation(), option, &out);
    }
    if (list == nullptr) return drop();
    // A description that chose no model plays on the current one.
    if (!select_model(model_index >= 0 ? model_index : current_model_, list) || current() == nullptr) return false;
    animation_ = servlib::str_c(name.c_str());
    clipper_ = clip;

    next_event_ = 0;
    flags |= ATOM_ANIM_STARTED;
    activate(ATOM_REASON_ANIMATION);
    follow_clipper(name.c_str());
    if ((state_flags & ATOM_STATE_RANDOM_START) != 0) {
        // The mark serves one start only. Events up to the random frame fire at once: starting at
        // frame 12 with events at 3 and 20 fires the first and leaves the second waiting.
        state_flags &= ~ATOM_STATE_RANDOM_START;
        current()->anim_random_frame();
        if (Animation_c* playing = current_animation()) fire_events(playing->GetFrame());
    }
    return true;
}

// Plays a step whose animation, variant and events were made beforehand, so no description is
// looked up. It sets the same state as play_animation.
void atom_animated_c::play_prepared(anim_step_s& step) {
    if (location_ == nullptr) return;
    flags |= ATOM_ANIM_STARTED;
    if ((step.options.word & ANIM_OPTION_FAST) != 0)
        state_flags |= ATOM_STATE_PLAY_OPTION;
    else
        state_flags &= ~ATOM_STATE_PLAY_OPTION;
    activate(ATOM_REASON_ANIMATION);
    // Has to be compared before animation_ takes the step's name, or it would always look
    // unchanged.
    if (same_text(animation_, step.name.c_str()))
        state_flags &= ~ATOM_STATE_ANIM_CHANGED;
    else
        state_flags |= ATOM_STATE_ANIM_CHANGED;
    animation_ = step.name;
    variant_ = step.variant;
    // Leaves null in the step, so that the list has one owner while it goes to select_model.
    Animation_c* list = std::exchange(step.animation, nullptr);
    select_model(step.model >= 0 ? step.model : current_model_, list);
    next_event_ = 0;
    // The step's events become the atom's; the old ones go with the step.
    events_.swap(step.events);
    truncate_frame_events(step.events, 0);
    clipper_ = step.clipper;
    follow_clipper(animation_.c_str());
}

// clipper_ is a text in this class, the clipper's name; the clipper object of the base is reached
// through clipper_object(). An empty name detaches the clipper of the previous animation. The
// object is told of the animation last, so that a pair just made by set_clipper hears of it too.
void atom_animated_c::follow_clipper(const char* animation) {
    if (clipper_.length() != 0)
        set_clipper(clipper_, servlib::str_c(animation));
    else
        detach_clipper();
    if (mesh_clipper_c* clipper = clipper_object()) clipper->on_animation(animation);
}

// Makes the model current and gives it the list, answering whether the list was taken. The caller
// gives up the list in either case. An index without a mesh changes nothing and keeps the old
// model shown.
bool atom_animated_c::select_model(std::int32_t index, Animation_c* list) {
    const bool in_world = (flags & ATOM_IN_WORLD) != 0;
    if (index != current_model_) {
        atom_engine_animmesh_c* old_model = current();
        atom_engine_animmesh_c* next = model(index);
        if (next == nullptr) {
            if (list != nullptr) list->Release();
            return false;
        }
        if (in_world && old_model != nullptr && g_currentSceneWorld != nullptr)
            g_currentSceneWorld->DisableObject(old_model);
        // Set before the transform below, because set_transform_matrix works on the current model.
        current_model_ = index;
        const bool taken = give_animation(*next, list);
        if (in_world && g_currentSceneWorld != nullptr) {
            next->objectFlags &= ~SceneFlag_Disabled;
            // The reference is for the world, as in add_to_world.
            next->AddRef();
            g_currentSceneWorld->AddLightObject(next);
        }
        // The new mesh takes its place from the one it replaces. The scene hears of the move
        // afterwards, once the matrix is in.
        if (old_model != nullptr) set_transform_matrix(reinterpret_cast<const float*>(&old_model->world));
        if (in_world && g_currentSceneWorld != nullptr) g_currentSceneWorld->MoveObject(next);
        return taken;
    }
    atom_engine_animmesh_c* m = current();
    if (m == nullptr) {
        if (list != nullptr) list->Release();
        return false;
    }
    const bool taken = give_animation(*m, list);
    // Bounds that follow the animation: the model re-applies its matrix.
    if ((flags & ATOM_BBOX_ANIM) != 0) m->SetTransform(&m->world);
    if (in_world && g_currentSceneWorld != nullptr) g_currentSceneWorld->MoveObject(m);
    return taken;
}

// Answers false for a null list and for a held animation; in the latter case the list is released
// here. A list that is already the target's own passes the lock test, so a held animation can be
// given again.
bool atom_animated_c::give_animation(atom_engine_animmesh_c& target, Animation_c* list) {
    if (list == nullptr) return false;
    // A held animation is neither replaced nor released by the model.
    if (target.animation != nullptr && target.animation != list && target.animation->locked) {
        list->Release();
        return false;
    }
    // The description prepared rate, range and mode: the model keeps them.
    return target.SetAnimation(list, list->GetFrameRate(), true);
}

// Only marks the end. step_animation picks the flag up after the frame's events have fired, so an
// event on the last frame still runs before any follow-up animation.
void atom_animated_c::end_animation() {
    flags |= ATOM_ANIM_FINISHED;
    deactivate(ATOM_REASON_ANIMATION);
}

void atom_animated_c::set_playback(std::uint8_t mode, float value) {
    if (atom_engine_animmesh_c* m = current()) m->SetAnimationHold(mode != 0, value);
}

void atom_animated_c::load_events(const servlib::storage_folder_c& animations, anim_frame_event_list_c& events,
                                  const char* animation) {
    load_anim_frame_events(animations, animation, events);
}

void atom_animated_c::anim_jump_to_end() {
    if (atom_engine_animmesh_c* m = current()) m->anim_jump_to_end();
}

void atom_animated_c::anim_random_frame() {
    if (atom_engine_animmesh_c* m = current()) m->anim_random_frame();
}

// Expects events_ in ascending time, since it stops at the first later one. The limit is
// inclusive: with events at 0, 5 and 12, a time of 5 fires two and leaves next_event_ at 2. The
// size is read again each round because an event may replace the list.
void atom_animated_c::fire_events(float time) {
    while (next_event_ < events_.size() && events_[next_event_]->time <= time) {
        anim_frame_event_s* event = events_[next_event_];
        // Moved on first: an event that plays another animation starts the
        // new list at its beginning; held so that list may go meanwhile.
        ++next_event_;
        event->add_ref();
        event->execute(*this);
        event->release();
    }
}

// Advances the current mesh by one frame and answers true when an animation ended in this step.
// With held set, the end goes to on_animation_end, the brains or "idle"; without it, only "idle"
// and a flying hero's "flight" start over.
bool atom_animated_c::step_animation(bool held) {
    bool looping = false;
    // Decided before the mesh advances, because an event fired below may change animation_. While
    // the UI blocks, nothing starts over.
    if (!held && !ui_blocking()) {
        if (same_text(animation_, "idle"))
            looping = true;
        else if (same_text(animation_, "flight") && flying_hero_client(*this))
            looping = true;
    }
    atom_engine_animmesh_c* m = current();
    if (m == nullptr) return false;
    float after = 0.0f;
    m->advance_animation(g_core != nullptr ? g_core->frame_dt : 0.0, nullptr, &after);
    fire_events(after);
    if ((flags & ATOM_ANIM_FINISHED) == 0) return false;
    // Cleared before the handlers run, so the end of the old animation is not taken for that of
    // one they start.
    flags &= ~ATOM_ANIM_FINISHED;
    if (held) {
        if (on_animation_end()) return true;
        if (client_base_c* base = client()) {
            auto* client = dynamic_cast<client_c*>(base);
            // An atom with a client leaves the next move to its brains and is not put to "idle"
            // here; that is only for an atom without a client.
            if (client != nullptr && client->brains != nullptr) client->brains->on_event(BRAIN_EVENT_ACT, -1);
        } else {
            play_animation("idle", false, false);
        }
        // An animation just started has its name in animation_ already, which the lines below
        // would wipe.
        if ((flags & ATOM_ANIM_STARTED) != 0) return true;
    } else if (looping) {
        // Chosen anew at each end, so a hero that took to flying during "idle" goes on with
        // "flight". The name is still in animation_, so an unchanged one takes the restart path.
        play_animation(flying_hero_client(*this) ? "flight" : "idle", false, false);
        return true;
    }
    // The ended name becomes the final pose, which save writes as "eff". If animation_ is already
    // empty, the earlier pose is kept.
    if (animation_.length() != 0) final_pose_ = animation_;
    animation_ = servlib::str_c();
    return true;
}

// ---- record ------------------------------------------------------------------------------

bool atom_animated_c::save(void* context, void* out, servlib::storage_folder_c& folder, std::uint32_t flags_in) {
    if (!atom_c::save(context, out, folder, flags_in)) return false;
    // Empty texts are not written; load reads a missing key as empty.
    if (animation_.length() != 0) folder.add(new servlib::storage_str_c("an", animation_));
    if (final_pose_.length() != 0) folder.add(new servlib::storage_str_c("eff", final_pose_));
    return true;
}

void atom_animated_c::load(const servlib::storage_folder_c& folder) {
    atom_c::load(folder);
    const servlib::str_c an = folder.get_str("an");
    if (an.length() != 0) {
        const servlib::storage_folder_c* main = main_folder();
        const bool no_random = main != nullptr && storage_key_bool(*main, "norndframe");
        if (!no_random) {
            // These start at a random frame, so that atoms loaded together do not move in step,
            // unless the definition has "norndframe" set. play_animation uses the mark up.
            for (const char* restless : {"idle", "rare", "spare", "extra"})
                if (same_text(an, restless)) state_flags |= ATOM_STATE_RANDOM_START;
        }
        play_animation(an.c_str(), false, false);
    }
    const servlib::str_c eff = folder.get_str("eff");
    if (eff.length() != 0) {
        // Played only to bring up the right model and clip, then moved to its last frame.
        play_animation(eff.c_str(), false, false);
        anim_jump_to_end();
        // Restored as it was left: finished, its end pose shown.
        if (same_text(animation_, eff.c_str())) {
            // Skipped when the animation could not be played, as animation_ then does not hold
            // this name.
            final_pose_ = eff;
            animation_ = servlib::str_c();
            deactivate(ATOM_REASON_ANIMATION);
        }
    }
}
