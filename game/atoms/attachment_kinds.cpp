/*
 * Reads attachments from storage folders and runs them on a carrier: effects, lights, meshes,
 * sounds, light tints, camera shakes, spawned atoms and UI frames. For kinds with a scene object,
 * load fills plain fields, initialize creates the object unless one is there, on_start (where a
 * kind has its own) sets it up and apply_transform moves it. That order matters, because on_start
 * ends in FatalError when object() is not of the expected type. Kinds without a scene object work
 * from activate and apply_transform, with ATTACH_ACTIVE as their running mark. The omni light and
 * the light alterator share one key cursor, which turns the core's frame time into blend weights.
 */
#include "game/atoms/attachment_kinds.h"

#include <cmath>
#include <algorithm>
#include <cstring>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/particles/particle_effect.h"
#include "engine/qvt/particles/scenefx/scene_particles.h"
#include "engine/qvt/render/texture_quality.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/scene_light.h"
#include "engine/qvt/scene/scene_mesh_object.h"
#include "engine/qvt/scene/scene_sound.h"
#include "engine/qvt/world/devir_light.h"
#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/number_text.h"
#include "engine/servlib/text/str_array.h"
#include "engine/zv/log.h"
#include "game/atoms/arena_port.h"
#include "game/atoms/atom.h"
#include "game/core/achtung.h"
#include "game/core/camera_shaker.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/location/game_location.h"

namespace {

// A positive floor keeps the loop in blend finite and its division defined: with all key times at
// 0, no step would ever use up the cursor's time.
constexpr float kAttachmentMinKeyTime = 0.04f;

// The pieces of a "key" text split at '/'; false unless there are exactly n.
bool attachment_key_parts(const servlib::storage_item_base_c& item, std::uint32_t n, servlib::wstr_array_c& parts) {
    parts.split(item.get_wstr(), u'/');
    // The count must match exactly, so a text with a missing or an extra '/' is refused whole and
    // the callers skip that key.
    return parts.count() == n;
}

// Without a core the step is 0, so the key cursors stand still instead of failing.
float attachment_frame_time() { return g_core != nullptr ? static_cast<float>(g_core->frame_dt) : 0.0f; }

// One channel of an A8R8G8B8 colour blended in [0, 1] and packed back.
std::uint32_t attachment_blend_channel(std::uint32_t from, std::uint32_t to, int shift, float f) {
    // Works on one byte at a time, in place. From 0x00 to 0xFF at f = 0.25, v is 0.25 and 0.25 *
    // 255 + 0.5 = 64.25 is cut to 64.
    const float a = static_cast<float>((from >> shift) & 0xFFu) / 255.0f;
    const float b = static_cast<float>((to >> shift) & 0xFFu) / 255.0f;
    const float v = b * f + a * (1.0f - f);
    std::uint32_t c = 0;
    // The clamp keeps the result within 8 bits, so the shift cannot spill into the neighbouring
    // channel.
    if (v >= 1.0f)
        c = 255;
    else if (v > 0.0f)
        c = static_cast<std::uint32_t>(v * 255.0f + 0.5f);
    return c << shift;
}

}  // namespace

// Uses up the cursor's time key by key, then reports the blend it stopped in. With key times 0, 1
// and 2, index 0 and time 1.5, the first blend takes 1 second, leaving index 1 and time 0.5; the
// next lasts 2 seconds, so from = 1, to = 2 and f = 0.25. The caller adds the frame time itself,
// and the leftover stays in the cursor for the next call.
template <typename Key>
bool attachment_key_cursor_s::blend(const std::vector<Key>& keys, std::int32_t& from, std::int32_t& to, float& f) {
    const auto n = static_cast<std::int32_t>(keys.size());
    if (n == 0) return false;
    if (n == 1) {
        from = to = 0;
        f = 1.0f;
        return true;
    }
    // Brings the index into 0 to n - 1, also when it is negative or was left from a longer list:
    // -1 with n = 3 becomes 2.
    index = ((index % n) + n) % n;
    std::int32_t j = 0;
    float d = 0.0f;
    for (;;) {
        j = (index + 1) % n;
        d = keys[static_cast<std::size_t>(j)].time;
        // Written as a negated comparison so that a NaN key time is raised to the minimum too.
        if (!(d >= kAttachmentMinKeyTime)) d = kAttachmentMinKeyTime;
        // The test is strict: a time equal to the blend's length moves on to the next key, so a
        // cursor time that starts at 0 or above gives f below 1.
        if (d > time) break;
        index = j;
        time -= d;
    }
    from = index;
    to = j;
    f = time / d;
    return true;
}

// The template body is visible only in this source file, so a key type used from another one needs
// its own instantiation here. The type must have a time field in seconds.
template bool attachment_key_cursor_s::blend(const std::vector<attachment_omni_key_s>&, std::int32_t&, std::int32_t&,
                                             float&);
template bool attachment_key_cursor_s::blend(const std::vector<attachment_alteration_key_s>&, std::int32_t&,
                                             std::int32_t&, float&);

// ---- particle ---------------------------------------------------------------------------------

void attachment_particle_c::load(const servlib::storage_folder_c& folder) {
    engine_attachment_base_c::load(folder);
    effect_name = folder.get_str("file");
    set_flag(ATTACH_MESH_EMISSION, storage_key_bool(folder, "meshemission"));
}

bool attachment_particle_c::validate() {
    // An empty name is refused before the quality class is set, so the class is cleared again on
    // each path that sets it.
    if (effect_name.length() == 0) return false;
    // Textures loaded on the way belong to the effects' quality class.
    RenderSetLoadQualityClass(2);
    const bool found = ParticleAddRecord(effect_name.c_str()) != nullptr;
    RenderClearLoadQualityClass();
    return found;
}

bool attachment_particle_c::initialize(const attachment_context_s&) {
    if (object() != nullptr) return true;
    if (effect_name.length() == 0) return false;
    RenderSetLoadQualityClass(2);
    SceneParticleSystem_c* system = SceneParticleSystemCreate(effect_name.c_str());
    // Cleared before the result is tested, so a failed creation does not leave the class set for
    // later texture loads.
    RenderClearLoadQualityClass();
    if (system == nullptr) {
        DAchtung("Particle attachment is bad: particle [%s] not found", effect_name.c_str());
        return false;
    }
    set_object(system);
    return true;
}

void attachment_particle_c::on_start(const attachment_context_s& context) {
    auto* system = dynamic_cast<SceneParticleSystem_c*>(object());
    // The effect system must already exist here, so initialize has to have succeeded before the
    // start.
    if (system == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    const Emitter_t* effect = system->GetEffect();
    if (effect != nullptr && effect->effect != nullptr && (effect->effect->layer & 0x200u) != 0) system->SetState(true);
    // Emission from the carrier's model: the effect holds the model's
    // instance and always wants its probability tree.
    if ((flags & ATTACH_MESH_EMISSION) != 0 && context.model != nullptr)
        ParticleAttachMesh(system->GetEffect(), context.model, true);
}

bool attachment_particle_c::is_alive() const {
    if (!engine_attachment_base_c::is_alive()) return false;
    const auto* system = dynamic_cast<const SceneParticleSystem_c*>(object());
    // A system without an effect still counts as alive; beyond the base check, only the expired
    // flag on an existing effect ends it.
    return system == nullptr || system->GetEffect() == nullptr || (system->GetEffect()->flags & EMITTER_EXPIRED) == 0;
}

void attachment_particle_c::apply_transform(const float world[16], const attachment_context_s& context) {
    // The effect takes a single scale, the length of the matrix's first row: a row of (0, 2, 0)
    // gives 2. The other two rows are not read, so a non-uniform scale shows only its first axis.
    if (auto* system = dynamic_cast<SceneParticleSystem_c*>(object()); system != nullptr && system->GetEffect() != nullptr)
        ParticleEffect_SetScale(system->GetEffect(),
                                std::sqrt(world[0] * world[0] + world[1] * world[1] + world[2] * world[2]));
    engine_attachment_base_c::apply_transform(world, context);
}

// ---- omni -------------------------------------------------------------------------------------

void attachment_omni_c::load(const servlib::storage_folder_c& folder) {
    engine_attachment_base_c::load(folder);
    // Loading again replaces the old list, and the cursor starts over with it.
    keys.clear();
    cursor.reset();
    servlib::wstr_array_c parts;
    for (std::uint32_t i = 0; i < folder.count(); ++i) {
        const servlib::storage_item_base_c* item = folder.get(i);
        // Items named "key" may repeat, and their order in the folder is the order of the loop. A
        // malformed one is skipped without a message.
        if (std::strcmp(item->name().c_str(), "key") != 0 || !attachment_key_parts(*item, 4, parts)) continue;
        attachment_omni_key_s key;
        // The pieces are time, colour, radius and intensity: "0.5/0/10/2" is a half-second blend
        // into colour 0, radius 10 and intensity 2.
        key.time = parts[0].to_float(0.0f);
        std::uint32_t colour = 0;
        // An unreadable colour becomes 0 rather than dropping the key, which would change the
        // timing of the whole loop.
        key.colour = servlib::wstr_to_uint(parts[1].c_str(), colour) ? colour : 0u;
        key.radius = parts[2].to_float(0.0f);
        key.intensity = parts[3].to_float(0.0f);
        keys.push_back(key);
    }
    set_flag(ATTACH_LIGHT_LAND, storage_key_bool(folder, "lightland"));
    set_flag(ATTACH_DAY_NIGHT, storage_key_bool(folder, "daynight"));
}

bool attachment_omni_c::initialize(const attachment_context_s&) {
    if (object() != nullptr) return true;
    // These are only starting values. Without valid keys blend returns false, and apply_transform
    // leaves radius, colour and intensity as they were.
    set_object(new SceneLight_c(Vec4_t{0.0f, 0.0f, 0.0f, 1.0f}, 5.0f));
    return object() != nullptr;
}

void attachment_omni_c::on_start(const attachment_context_s&) {
    auto* light = dynamic_cast<SceneLight_c*>(object());
    if (light == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    // The flags read by load reach the light only here, so changing them later has no effect on it
    // until the next start.
    light->switchedOn = (flags & ATTACH_LIGHT_LAND) != 0 ? 1 : 0;
    light->dayCycle = (flags & ATTACH_DAY_NIGHT) != 0 ? 1 : 0;
}

void attachment_omni_c::apply_transform(const float world[16], const attachment_context_s& context) {
    std::int32_t from = 0;
    std::int32_t to = 0;
    float f = 0.0f;
    auto* light = dynamic_cast<SceneLight_c*>(object());
    // The blend is read before the time advances, so the first frame after a reset shows key 0
    // exactly (f = 0), or the only key when there is just one.
    if (light != nullptr && cursor.blend(keys, from, to, f)) {
        const attachment_omni_key_s& a = keys[static_cast<std::size_t>(from)];
        const attachment_omni_key_s& b = keys[static_cast<std::size_t>(to)];
        light->ownSphere.radius = b.radius * f + a.radius * (1.0f - f);
        light->description2 = b.intensity * f + a.intensity * (1.0f - f);
        std::uint32_t colour = 0;
        // Alpha, red, green and blue are blended apart; mixing the packed numbers directly would
        // carry between channels.
        for (const int shift : {24, 16, 8, 0}) colour |= attachment_blend_channel(a.colour, b.colour, shift, f);
        light->colour = colour;
    }
    // Time moves on even when no light is there to receive the values, so the loop keeps its pace.
    if (!keys.empty()) cursor.time += attachment_frame_time();
    engine_attachment_base_c::apply_transform(world, context);
}

// ---- mesh -------------------------------------------------------------------------------------

void attachment_mesh_c::load(const servlib::storage_folder_c& folder) {
    engine_attachment_base_c::load(folder);
    mesh_name = folder.get_str("file");
}

bool attachment_mesh_c::initialize(const attachment_context_s&) {
    if (object() != nullptr) return true;
    if (mesh_name.length() == 0) return false;
    MeshInstance_c* instance = MeshInstance_c::Create(mesh_name.c_str(), 0);
    if (instance == nullptr) {
        DAchtung("Mesh attachment is bad: mesh [%s] not found", mesh_name.c_str());
        return false;
    }
    // A mesh with bones animates; one without is a static mesh object.
    SceneStaticMesh_c* mesh = instance->GetBoneCount() > 0 ? new SceneAnimMesh_c(instance, nullptr)
                                                             : new SceneStaticMesh_c(instance, nullptr);
    set_object(mesh);
    return true;
}

// ---- sound ------------------------------------------------------------------------------------

void attachment_sound_c::load(const servlib::storage_folder_c& folder) {
    engine_attachment_base_c::load(folder);
    const servlib::wstr_c name = folder.get_wstr("file");
    // The cut to 259 units also bounds the name buffer in initialize: at four bytes per unit that
    // is 1036 bytes, which leaves room for the terminator in 1040.
    sound_name.assign(name.c_str(), std::min<std::size_t>(name.length(), 259));
    fade_time = folder.get_float("fadetime", 0.0f);
}

bool attachment_sound_c::initialize(const attachment_context_s& context) {
    if (sound_name.empty()) return false;
    if (object() != nullptr) return true;
    SceneSound_c* sound = SceneSpawnSoundEmitter(sound_name.c_str(), context.fast_animation);
    if (sound == nullptr) {
        char name[1040];
        servlib::wide_to_mb(name, sizeof name, sound_name.c_str(), static_cast<std::uint32_t>(sound_name.size()));
        QXE_LOG(zv::LOG_ERROR, u"attachment_sound_c::initialize", "can't spawn sound emitter '%s' fastanim : %s",
                sound_name.empty() ? "" : name, context.fast_animation != 0 ? "true" : "false");
        return false;
    }
    if (!sound->IsLooped()) {
        // A one-shot sound plays once per entry into a two-frame window from
        // its start; a start of exactly 0 would never be entered again.
        attachment_condition_s& window = mutable_condition();
        // This overwrites the end frame given in the data: a start of 10 gives 10 to 12, a start
        // of 0 gives 0.01 to 2.01. The change stays in the condition, and spawning the emitter
        // again yields the same window.
        if (window.frame_from == 0.0f) window.frame_from = 0.01f;
        window.frame_to = window.frame_from + 2.0f;
    }
    set_object(sound);
    return true;
}

void attachment_sound_c::on_start(const attachment_context_s&) {
    auto* sound = dynamic_cast<SceneSound_c*>(object());
    if (sound == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    // Looped emitters are left alone; a one-shot gets a stop request here and its Play call from
    // apply_transform.
    if (!sound->IsLooped()) sound->RequestStop();
}

void attachment_sound_c::apply_transform(const float world[16], const attachment_context_s& context) {
    // Placing comes first, so that the sound starts at its new position and not at the previous
    // one.
    engine_attachment_base_c::apply_transform(world, context);
    if ((flags & ATTACH_STARTING) != 0)
        if (auto* sound = dynamic_cast<SceneSound_c*>(object())) sound->Play();
}

void attachment_sound_c::release(bool force) {
    auto* sound = dynamic_cast<SceneSound_c*>(object());
    // The force argument matters only on this immediate path. With a positive fade time, even the
    // release(true) from reset and deactivate fades an enabled emitter. The negated comparison
    // sends a NaN fade time here as well.
    if (sound == nullptr || (sound->objectFlags & SceneFlag_Disabled) != 0 || !(fade_time > 0.0f)) {
        engine_attachment_base_c::release(force);
        return;
    }
    // The emitter stays in the world until its sound has faded and ended;
    // the scene removes it then.
    sound->FadeTo(0.0f, fade_time);
    sound->SetFinished();
    flags &= ~ATTACH_ACTIVE;
    // Comes last, since the fade calls still need the emitter. With no object held, the next
    // initialize spawns a fresh one while the old one fades.
    drop_object();
}

// ---- light alterator --------------------------------------------------------------------------

void attachment_light_alterator_c::load(const servlib::storage_folder_c& folder) {
    attachment_smart_c::load(folder);
    keys.clear();
    cursor.reset();
    servlib::wstr_array_c parts;
    for (std::uint32_t i = 0; i < folder.count(); ++i) {
        const servlib::storage_item_base_c* item = folder.get(i);
        // Thirteen pieces are one time and twelve values, which is why the loop below reads
        // parts[v + 1].
        if (std::strcmp(item->name().c_str(), "key") != 0 || !attachment_key_parts(*item, 13, parts)) continue;
        attachment_alteration_key_s key;
        key.time = parts[0].to_float(0.0f);
        for (std::uint32_t v = 0; v < 12; ++v) {
            std::int32_t n = 0;
            // Values are parsed as whole numbers; one that cannot be read counts as 0 and the key
            // is kept.
            key.values[v] = servlib::wstr_to_int(parts[v + 1].c_str(), n) ? static_cast<float>(n) : 0.0f;
        }
        keys.push_back(key);
    }
}

bool attachment_light_alterator_c::activate() {
    flags |= ATTACH_ACTIVE;
    return true;
}

void attachment_light_alterator_c::apply_transform(const float[16], const attachment_context_s&) {
    std::int32_t from = 0;
    std::int32_t to = 0;
    float f = 0.0f;
    if (!cursor.blend(keys, from, to, f)) return;
    float v[12];
    for (int i = 0; i < 12; ++i)
        v[i] = keys[static_cast<std::size_t>(to)].values[i] * f + keys[static_cast<std::size_t>(from)].values[i] * (1.0f - f);
    // The twelve values are two groups of six, each a colour followed by a shift. Colours and the
    // last two shift values are percentages, so 50 becomes 0.5; the first shift value is divided
    // by 360, so 90 becomes 0.25.
    const float first_colour[4] = {v[0] * 0.01f, v[1] * 0.01f, v[2] * 0.01f, 1.0f};
    const float first_shift[4] = {v[3] / 360.0f, v[4] * 0.01f, v[5] * 0.01f, 1.0f};
    const float second_colour[4] = {v[6] * 0.01f, v[7] * 0.01f, v[8] * 0.01f, 1.0f};
    const float second_shift[4] = {v[9] / 360.0f, v[10] * 0.01f, v[11] * 0.01f, 1.0f};
    // The call takes each shift before its colour, the reverse of the order in the key. All four
    // arguments are float arrays of the same size, so a swap would compile unnoticed.
    DevirAddLightAlteration(first_shift, first_colour, second_shift, second_colour);
    // Advanced after use, so that a fresh cursor hands over key 0 unblended first.
    cursor.time += attachment_frame_time();
}

// ---- camera shaker ----------------------------------------------------------------------------

attachment_camera_shaker_c::~attachment_camera_shaker_c() {
    // Shakes outlive their owner and run out by themselves; they only stop
    // naming it.
    CameraShaker_ForgetOwner(game_camera_shaker(), this);
}

void attachment_camera_shaker_c::load(const servlib::storage_folder_c& folder) {
    attachment_smart_c::load(folder);
    envelope = folder.get_str("envelope");
    attenuation = folder.get_float("attenuation", 0.0f);
}

bool attachment_camera_shaker_c::validate() {
    return g_core != nullptr && envelope.length() != 0 && g_core->get_shaker_file(envelope.c_str()) != nullptr;
}

bool attachment_camera_shaker_c::activate() {
    // The flag is set only when the shake was accepted, and while it is set no second one is
    // added. Clearing it through deactivate or reset lets the next activation add another.
    if ((flags & ATTACH_ACTIVE) == 0 && CameraShaker_Add(game_camera_shaker(), envelope.c_str(), this, attenuation))
        flags |= ATTACH_ACTIVE;
    return (flags & ATTACH_ACTIVE) != 0;
}

void attachment_camera_shaker_c::apply_transform(const float world[16], const attachment_context_s&) {
    // The shake is found again by this pointer, the same owner given to CameraShaker_Add.
    const float position[4] = {world[12], world[13], world[14], world[15]};
    CameraShaker_SetForObject(game_camera_shaker(), this, position);
}

// ---- atom spawner -----------------------------------------------------------------------------

attachment_atom_spawner_c::~attachment_atom_spawner_c() {
    if (pending_ == nullptr) return;
    // A pending atom was created for a location but not inserted into it, so it is detached before
    // deletion. Placed atoms do not reach this point, because apply_transform clears pending_.
    pending_->set_location(nullptr);
    delete pending_;
}

void attachment_atom_spawner_c::load(const servlib::storage_folder_c& folder) {
    attachment_smart_c::load(folder);
    tag_name = folder.get_str("atag");
}

void attachment_atom_spawner_c::make_pending() {
    // Each early return leaves pending_ null, which is how callers see the failure. They must call
    // this only while pending_ is null, or the earlier atom would be lost.
    if (tag_name.length() == 0 || g_core == nullptr) return;
    servlib::storage_folder_c* definition = g_core->find_atom_data(tag_name.c_str());
    game_location_c* location = g_core->session != nullptr ? g_core->session->current_location() : nullptr;
    if (definition == nullptr || location == nullptr) return;
    pending_ = atom_c::create(location, 0, tag_name, definition, nullptr, nullptr, nullptr);
}

bool attachment_atom_spawner_c::validate() {
    // Validation has a lasting effect: the atom made here is the one apply_transform places later,
    // and repeated calls reuse it.
    if (pending_ == nullptr) make_pending();
    return pending_ != nullptr;
}

void attachment_atom_spawner_c::reset() {
    // Prepares the next atom after one was placed; without a reset or another validate the spawner
    // places nothing more.
    if (pending_ == nullptr) make_pending();
}

bool attachment_atom_spawner_c::activate() {
    // The active flag is set even when nothing is pending and the result is false.
    flags |= ATTACH_ACTIVE;
    return pending_ != nullptr;
}

void attachment_atom_spawner_c::apply_transform(const float world[16], const attachment_context_s& context) {
    // Once the atom is placed, further calls end here, so an activation spanning many frames still
    // places just one.
    if (pending_ == nullptr) return;
    game_location_c* location =
        g_core != nullptr && g_core->session != nullptr ? g_core->session->current_location() : nullptr;
    // The atom stays pending without a current location, and a later call can still place it.
    if (location == nullptr) return;
    float w[16];
    std::memcpy(w, world, sizeof w);
    const servlib::storage_folder_c* main = pending_->main_folder();
    if (main == nullptr) {
        // A definition always has "main" (atoms are not made without one);
        // should one lose it, the atom is placed unscaled.
        DAchtung("aspawn %s: the atom definition has no \"main\"; placed without \"spawnscale\"", tag_name.c_str());
    } else if (main->find_item("spawnscale") != nullptr) {
        const float s = main->get_float("spawnscale", 1.0f);
        // Only the 3x3 part of the copied matrix is scaled. With s = 2 the axes double, while the
        // position in w[12] to w[14] stays where the attachment is.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) w[r * 4 + c] *= s;
        pending_->set_transform_parts(2, nullptr, s, 0.0f, 0.0f, 0.0f);
    }
    atom_c* atom = pending_;
    // Ownership ends before the atom enters the location, so the destructor cannot delete a placed
    // atom, and a nested call during insertion or start would find nothing to place twice.
    pending_ = nullptr;
    location->insert_atom(atom, w);
    if ((location->flags & LOCATION_ARENA) != 0) arena_port().add_spawned_atom(location, atom);
    // Starting comes last, when the atom already has its place and, in an arena location, is known
    // to the arena port.
    atom->start(context.fast_animation != 0 ? 0x80u : 0u);
}

// ---- UI spawner -------------------------------------------------------------------------------

void attachment_ui_spawner_c::load(const servlib::storage_folder_c& folder) {
    attachment_smart_c::load(folder);
    ui_name = folder.get_str("uiname");
    lifetime = folder.get_float("lifetime", 0.0f);
}

bool attachment_ui_spawner_c::activate() {
    // If the UI is not there yet, the flag stays clear and a later activation tries again,
    // although the result is true either way. Since reset leaves the flag alone, only deactivate
    // allows a second frame.
    if ((flags & ATTACH_ACTIVE) == 0 && g_core != nullptr && g_core->ui && g_core->ui->gui_module_exists()) {
        g_core->ui->spawn_attached_ui_frame(ui_name.c_str(), lifetime);
        flags |= ATTACH_ACTIVE;
    }
    return true;
}

// ---- installation -----------------------------------------------------------------------------

void attachment_kinds_install() {
    // The strings are the names used in data and differ from some class names, as "camshaker",
    // "aspawn" and "uispawn" do; changing one cuts off the folders that use it. Each make function
    // returns a new heap object.
    attachment_register_kind("particle", &attachment_particle_c::make);
    attachment_register_kind("omni", &attachment_omni_c::make);
    attachment_register_kind("mesh", &attachment_mesh_c::make);
    attachment_register_kind("sound", &attachment_sound_c::make);
    attachment_register_kind("light_alterator", &attachment_light_alterator_c::make);
    attachment_register_kind("camshaker", &attachment_camera_shaker_c::make);
    attachment_register_kind("aspawn", &attachment_atom_spawner_c::make);
    attachment_register_kind("uispawn", &attachment_ui_spawner_c::make);
    attachment_register_kind("dummy", &attachment_dummy_c::make);
}
