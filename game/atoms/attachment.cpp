/*
 * Reads attachments from definition folders, decides each frame whether they should run and keeps
 * their scene objects in step with that decision. create finds a factory in a table shared by all
 * kinds, and the virtual load fills in the settings. Each update tests the condition against the
 * atom's context, then starts, stops, restarts or moves the resource through virtual calls; the
 * flag word carries the state from one frame to the next. For scene objects the Disabled bit tells
 * whether the object is in the world, while ATTACH_ACTIVE tells whether the attachment considers
 * it running.
 */
#include "game/atoms/attachment.h"

#include <cmath>
#include <cstring>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/spotlit.h"
#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/number_text.h"
#include "engine/servlib/text/str_array.h"
#include "game/core/game_math.h"
#include "platform/d3d9_base/d3dx_math.h"

namespace {

// The position here is the row in the factory table. It is not the kind code: "sound" is row 2 but
// ATTACHMENT_SOUND is 3, so the two must not be mixed.
constexpr const char* kAttachmentKindNames[] = {"particle", "omni",      "sound", "aspawn", "mesh",
                                                "light_alterator", "camshaker", "dummy", "uispawn"};
constexpr int kAttachmentKindCount = static_cast<int>(sizeof kAttachmentKindNames / sizeof kAttachmentKindNames[0]);

attachment_factory_t* attachment_factories() {
    // Being local to the function, the table is ready at the first call, even one made while other
    // static objects are being initialized.
    static attachment_factory_t table[kAttachmentKindCount] = {};
    return table;
}

float attachment_clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

bool storage_key_bool(const servlib::storage_folder_c& folder, const char* key) {
    const servlib::storage_item_base_c* item = folder.find_item(key);
    if (item == nullptr) return false;
    switch (item->kind()) {
        case servlib::storage_kind_int:
        case servlib::storage_kind_uint:
            return item->get_uint() != 0;
        case servlib::storage_kind_str:
            return servlib::str_to_bool(item->get_str(), false);
        case servlib::storage_kind_wstr:
            return servlib::str_to_bool(item->get_wstr(), false);
        default:
            return false;
    }
}

attachment_context_s& attachment_context() {
    static attachment_context_s context;
    return context;
}

attachment_factory_t attachment_register_kind(const char* name, attachment_factory_t factory) {
    for (int i = 0; i < kAttachmentKindCount; ++i) {
        if (std::strcmp(kAttachmentKindNames[i], name) != 0) continue;
        const attachment_factory_t previous = attachment_factories()[i];
        attachment_factories()[i] = factory;
        return previous;
    }
    FatalError("attachment_register_kind: unknown attachment kind \"%s\"", name);
    return nullptr;
}

// ---- condition ------------------------------------------------------------------------------

void attachment_condition_s::load(const servlib::storage_folder_c& folder) {
    animation = folder.get_str("animation");
    // test compares names exactly, so the context must supply the animation name in lower case as
    // well.
    animation.to_lower();

    time_from = 0.0f;
    time_to = 24.0f;
    const servlib::str_c time_text = folder.get_str("time");
    if (time_text.length() != 0) {
        const servlib::str_array_c hours(time_text, '/');
        // Both hours are needed: "22/6" sets 22 to 6, and a text with another number of parts
        // leaves the whole day. Hours beyond the day are cut, so 25 becomes 24.
        if (hours.count() == 2) {
            time_from = attachment_clamp(hours[0].to_float(0.0f), 0.0f, 24.0f);
            time_to = attachment_clamp(hours[1].to_float(0.0f), 0.0f, 24.0f);
        }
    }

    frame_from = 0.0f;
    frame_to = 10000.0f;
    const servlib::str_c frame_text = folder.get_str("frame");
    if (frame_text.length() != 0) {
        const servlib::str_array_c frames(frame_text, '/');
        // Unlike the hours, one number is enough: "30" starts the window at frame 30 and keeps the
        // end at 10000.
        if (frames.count() >= 1) frame_from = frames[0].to_float(0.0f);
        if (frames.count() >= 2) frame_to = frames[1].to_float(0.0f);
    }

    surface = 255;
    if (folder.find_item("surface") != nullptr) {
        const std::int32_t s = folder.get_int("surface", 255);
        // Clamping makes 300 into 255, which matches any surface, and a negative number into
        // surface 0.
        surface = static_cast<std::uint32_t>(s < 0 ? 0 : (s > 255 ? 255 : s));
    }

    const std::int32_t state = folder.get_int("logic_state", 0);
    // Values outside 0 to 6 fall back to 0, so the relation is then not tested.
    relation = (state >= 0 && state <= 6) ? state : 0;
}

bool attachment_condition_s::test(const attachment_context_s& context, bool strict) const {
    const float t = context.time_of_day;
    if (time_to > time_from) {
        if (t < time_from || t > time_to) return false;
    } else {
        // The window wraps midnight (or from = to: the whole day).
        const bool late = t >= time_from && t <= 24.0f;
        // With a window of 22 to 6, hour 23 is late, hour 3 is early, and hour 12 is neither and
        // fails.
        const bool early = t >= 0.0f && t <= time_to;
        if (!late && !early) return false;
    }
    if (context.frame < frame_from || context.frame > frame_to) {
        // For a window of 10 to 20, frame 5 fails either way, while frame 25 fails only when
        // strict.
        if (strict || context.frame <= frame_to) return false;
    }
    if (surface != 255 && surface != context.surface) return false;
    if (animation.length() != 0 && !(animation == context.animation)) return false;
    if (relation != 0 && relation != context.relation) return false;
    return true;
}

// ---- attachment_base_c ----------------------------------------------------------------------

attachment_base_c::attachment_base_c() {
    // Every attachment sits a little off its computed place so that equal
    // ones on one point do not fight over the same pixels.
    const game_vec4_s v = random_vector_in_unit_ball();
    // The vector lies in the unit ball, so the shift is at most 0.00173 units. The fourth part
    // stays 0 because compose_world adds all four to the translation row, whose last element must
    // not change.
    jitter_[0] = v.x * 0.00173f;
    jitter_[1] = v.y * 0.00173f;
    jitter_[2] = v.z * 0.00173f;
    jitter_[3] = 0.0f;
}

attachment_base_c::~attachment_base_c() = default;

attachment_base_c* attachment_base_c::create(const servlib::storage_folder_c& folder) {
    const char* name = folder.name().c_str();
    for (int i = 0; i < kAttachmentKindCount; ++i) {
        if (std::strcmp(kAttachmentKindNames[i], name) != 0) continue;
        const attachment_factory_t factory = attachment_factories()[i];
        if (factory == nullptr) return nullptr;
        attachment_base_c* made = factory();
        // load runs after construction is complete, so the call reaches the kind's own override.
        // The caller owns the returned pointer.
        if (made != nullptr) made->load(folder);
        return made;
    }
    return nullptr;
}

void attachment_base_c::load(const servlib::storage_folder_c& folder) {
    tag_ = folder.get_str("tag");
    // Loading again without a usable "trans" must not leave the earlier transform in place.
    own_transform_.reset();
    const servlib::wstr_c trans = folder.get_wstr("trans");
    if (trans.length() != 0) {
        float m[16];
        if (parse_transform_text(trans.c_str(), m)) {
            own_transform_.reset(new float[16]);
            std::memcpy(own_transform_.get(), m, sizeof m);
        }
    }
    set_flag(ATTACH_COMPASS, storage_key_bool(folder, "compass"));
    set_flag(ATTACH_BBOX_TOP, storage_key_bool(folder, "bboxtop"));
    set_flag(ATTACH_NO_POINT_SCALE, storage_key_bool(folder, "nopscale"));
}

void attachment_base_c::compose_world(const float point[16], float box_height, float out[16]) const {
    if (own_transform_ != nullptr) {
        const float* t = own_transform_.get();
        platform::D3DXMATRIX tm;
        platform::D3DXMATRIX pm;
        platform::D3DXMATRIX w;
        std::memcpy(tm.f, t, sizeof tm.f);
        std::memcpy(pm.f, point, sizeof pm.f);
        platform::D3DXMatrixMultiply(&w, &tm, &pm);
        if ((flags & ATTACH_NO_POINT_SCALE) != 0) {
            // Only the first row is measured, and its one factor serves all three axes. For a
            // point scaled by 2 the length is 2 and the rows are halved. The translation row is
            // left out, so the own offset still stretches with the point.
            const float len = std::sqrt(point[0] * point[0] + point[1] * point[1] + point[2] * point[2]);
            const float s = 1.0f / len;
            for (int i = 0; i < 12; ++i) w.f[i] *= s;
        }
        // This comes after the scale step and overwrites its result: rotation and scale are now
        // purely the own transform's, and only the position still follows the point.
        if ((flags & ATTACH_COMPASS) != 0)
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) w.f[r * 4 + c] = t[r * 4 + c];
        std::memcpy(out, w.f, sizeof w.f);
    } else {
        // Without an own transform the point's matrix passes unchanged, so "compass" and
        // "nopscale" have no effect here.
        std::memcpy(out, point, sizeof(float) * 16);
    }
    for (int i = 0; i < 4; ++i) out[12 + i] += jitter_[i];
    // Element 13 is the y translation, so the lift is along world y whatever the orientation.
    if ((flags & ATTACH_BBOX_TOP) != 0) out[13] += box_height;
}

// ---- attachment_smart_c ---------------------------------------------------------------------

void attachment_smart_c::load(const servlib::storage_folder_c& folder) {
    attachment_base_c::load(folder);
    set_flag(ATTACH_RESTART, storage_key_bool(folder, "restart"));
    set_flag(ATTACH_IINA, storage_key_bool(folder, "iina"));
    condition_.load(folder);
}

void attachment_smart_c::update(const float point[16], const attachment_context_s& context) {
    // A new cycle forgets that the window was entered, which makes the next condition test lenient
    // again.
    if (context.animation_started != 0) {
        flags |= ATTACH_RESTART_PENDING;
        flags &= ~ATTACH_IN_WINDOW;
    }
    // Until the condition has passed once in this cycle the test is lenient, so a short frame
    // window jumped over by a long frame still fires. After that it is strict, and the attachment
    // stops when its window ends.
    if (!condition_.test(context, (flags & ATTACH_IN_WINDOW) != 0)) {
        deactivate();
        // Leaving the window also clears the finished state, so a resource that ran out can start
        // again at the next entry.
        flags &= ~ATTACH_FINISHED;
        return;
    }
    flags |= ATTACH_IN_WINDOW | ATTACH_STARTING;
    // This branch does not look at ATTACH_FINISHED, so "restart" revives a resource that has run
    // out. For scene objects reset drops the old one, and initialize below has to make a new one.
    if ((flags & ATTACH_RESTART) != 0 && (flags & ATTACH_RESTART_PENDING) != 0) {
        if (has_resource()) reset();
    } else {
        if ((flags & ATTACH_FINISHED) != 0) return;
        if (has_resource() && is_active()) {
            // The resource ended by itself. It is marked finished so that the following updates do
            // not recreate it while the condition still holds.
            if (!is_alive()) {
                flags &= ~ATTACH_ACTIVE;
                release(false);
                flags |= ATTACH_FINISHED;
                return;
            }
            // It is already running, so on_start must not be called again below.
            flags &= ~ATTACH_STARTING;
        }
    }
    flags &= ~ATTACH_RESTART_PENDING;
    // On frames without a new animation this returns before the transform step too, so an existing
    // resource is not moved either.
    if ((flags & ATTACH_IINA) != 0 && context.new_animation == 0) return;
    if (!initialize(context) || !activate()) return;
    if ((flags & ATTACH_STARTING) != 0) on_start(context);
    flags &= ~ATTACH_FINISHED;
    float world[16];
    compose_world(point, context.box_height, world);
    apply_transform(world, context);
}

// ---- engine_attachment_base_c ---------------------------------------------------------------

engine_attachment_base_c::~engine_attachment_base_c() { engine_attachment_base_c::release(true); }

void engine_attachment_base_c::set_object(SceneSpotlitObject_c* object) {
    if (object_ == object) return;
    if (object_ != nullptr) engine_attachment_base_c::release(true);
    object_ = object;
    // A new object is out of every world until activate puts it in: the
    // disabled bit is what tells (taking out an object never put in would
    // drop a reference the world does not hold).
    if (object_ != nullptr) object_->objectFlags |= SceneFlag_Disabled;
}

void engine_attachment_base_c::release(bool) {
    if (object_ == nullptr) return;
    // The object leaves the world while the reference held here still keeps it alive; that
    // reference is dropped last.
    if ((object_->objectFlags & SceneFlag_Disabled) == 0 && g_currentSceneWorld != nullptr)
        g_currentSceneWorld->DisableObject(object_);
    flags &= ~ATTACH_ACTIVE;
    SceneSpotlitObject_c* object = object_;
    // Cleared before ReleaseRef, so the member never points to an object that the call may have
    // destroyed.
    object_ = nullptr;
    object->ReleaseRef();
}

// The world is not told and ATTACH_ACTIVE is left as it was. An object still in the world lives on
// through the reference activate took for it.
void engine_attachment_base_c::drop_object() {
    if (object_ == nullptr) return;
    SceneSpotlitObject_c* object = object_;
    object_ = nullptr;
    object->ReleaseRef();
}

bool engine_attachment_base_c::activate() {
    if (object_ == nullptr) return false;
    if ((flags & ATTACH_ACTIVE) != 0) return true;
    // Nothing to draw into: the attachment stays inactive and is asked
    // again next frame.
    if (g_currentSceneWorld == nullptr) return false;
    object_->objectFlags &= ~SceneFlag_Disabled;
    // This reference is the world's own, apart from the one held here; DisableObject gives it
    // back. Without it, taking the object out would use up the attachment's reference.
    object_->AddRef();
    g_currentSceneWorld->AddObject(object_);
    flags |= ATTACH_ACTIVE;
    return true;
}

// The object and its reference are kept, so a later activate can put the same object back without
// creating it again.
void engine_attachment_base_c::deactivate() {
    if (object_ != nullptr && (object_->objectFlags & SceneFlag_Disabled) == 0 && g_currentSceneWorld != nullptr)
        g_currentSceneWorld->DisableObject(object_);
    flags &= ~ATTACH_ACTIVE;
}

void engine_attachment_base_c::apply_transform(const float world[16], const attachment_context_s&) {
    if (object_ == nullptr) return;
    const float* now = object_->world.f;
    bool changed = false;
    for (int r = 0; r < 4 && !changed; ++r)
        changed = std::memcmp(now + r * 4, world + r * 4, sizeof(float) * 3) != 0;
    if (!changed) return;
    platform::D3DXMATRIX m;
    std::memcpy(m.f, world, sizeof m.f);
    object_->SetTransform(&m);
    if (g_currentSceneWorld != nullptr) g_currentSceneWorld->MoveObject(object_);
}

bool engine_attachment_base_c::is_alive() const {
    // update asks this only while ATTACH_ACTIVE is set, and deactivate clears that flag. A
    // disabled object seen there was therefore taken out by something else, which counts as its
    // natural end.
    return object_ != nullptr && (object_->objectFlags & SceneFlag_Disabled) == 0;
}
