/*
 * Turns stored light entries into scene lights and keeps their values in step with the time of
 * day. Loading only fills the owned list and a second list of raw pointers to the animated
 * entries; scene lights appear on activation, which needs a current world. From then on one
 * refresh routine pushes values across, called once per new light on activation and then by the
 * frame step for a moving slice of the animated list. The frame step also stores the key pair and
 * blend that refreshes read.
 */
#include "game/location/omni_lights.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/qvt/scene/scene_light.h"
#include "engine/qvt/world/devir_world.h"
#include "engine/servlib/storage/storage.h"
#include "game/core/daytime.h"

namespace {

// A 16-byte binary item as four floats; false (out untouched) otherwise.
bool omni_read_vector(const servlib::storage_folder_c& folder, const char* name, float out[4]) {
    const servlib::storage_item_base_c* item = folder.find_item(name);
    if (item == nullptr || item->kind() != servlib::storage_kind_file) return false;
    const auto* file = static_cast<const servlib::storage_file_c*>(item);
    if (file->size() != 16) return false;
    std::uint32_t size = 0;
    std::memcpy(out, file->get_data(size), 16);
    return true;
}

// A key folder that lacks one of these floats gets 0 for it, not the struct's default; only the
// colour keeps its default when missing or of the wrong size.
void omni_read_key(const servlib::storage_folder_c& folder, omni_light_key_s& key) {
    omni_read_vector(folder, "cColor", key.cColor);
    key.fRange = folder.get_float("fRange", 0.0f);
    key.fMaxRadiusDelta = folder.get_float("fMaxRadiusDelta", 0.0f);
    key.fRadiusDeltaFrequency = folder.get_float("fRadiusDeltaFrequency", 0.0f);
    key.fAmplification = folder.get_float("fAmplification", 0.0f);
}

// Drops the light's own reference after asking the world, if there is one, to disable the object.
// Clearing the pointer makes a repeated call do nothing and lets a later activation create a new
// scene light.
void omni_release_scene_light(omni_light_s& light) {
    if (light.light == nullptr) return;
    if (DevirWorld_c* world = DevirWorld_c::Current()) world->DisableObject(light.light);
    light.light->ReleaseRef();
    light.light = nullptr;
}

}  // namespace

std::uint32_t omni_channel_byte(float channel) {
    // Written as a negated test so that NaN also gives 0 and never reaches the cast. In between,
    // 0.5 gives 127.5 + 0.5 = 128.
    if (!(channel > 0.0f)) return 0;
    if (channel >= 1.0f) return 255;
    return static_cast<std::uint32_t>(channel * 255.0f + 0.5f);
}

// Opaque red {1, 0, 0, 1} packs to 0xFFFF0000.
std::uint32_t omni_pack_argb(const float rgba[4]) {
    return omni_channel_byte(rgba[3]) << 24 | omni_channel_byte(rgba[0]) << 16 | omni_channel_byte(rgba[1]) << 8 |
           omni_channel_byte(rgba[2]);
}

// The scene lights are raw counted pointers, so destroying the list alone would leave their
// references held.
location_omnilights_c::~location_omnilights_c() { clear(); }

void location_omnilights_c::load(const servlib::storage_folder_c& folder) {
    for (std::uint32_t c = 0; c < folder.count(); ++c) {
        const servlib::storage_item_base_c* child = folder.get(c);
        if (child->kind() != servlib::storage_kind_folder) continue;
        const auto& source = *static_cast<const servlib::storage_folder_c*>(child);
        auto light = std::make_unique<omni_light_s>();
        light->owner = this;
        for (int i = 0; i < 4; ++i)
            if (const servlib::storage_folder_c* key = source.find_folder(("OmniLightKey" + std::to_string(i)).c_str()))
                omni_read_key(*key, light->keys[i]);
        omni_read_vector(source, "vCenter", light->vCenter);
        // An entry without flags gets 0, not the struct's default of 1, so it is neither animated
        // nor lights the landscape.
        light->flags = source.get_int("flags", 0);
        // The raw pointer stays valid while the owning list grows, since the light itself lives on
        // the heap.
        if ((light->flags & OMNI_LIGHT_ANIMATED) != 0) animated_.push_back(light.get());
        lights_.push_back(std::move(light));
    }
}

void location_omnilights_c::clear() {
    while (!lights_.empty()) {
        omni_release_scene_light(*lights_.back());
        lights_.pop_back();
    }
    // These pointers dangle once the lights are deleted, so the list goes with them; the window
    // returns to -1 so that the next update starts at the first light.
    animated_.clear();
    window_start_ = window_end_ = -1;
}

void location_omnilights_c::activate() {
    if (DevirWorld_c::Current() == nullptr) return;
    for (auto& light : lights_) {
        // Skipping lights that already have one lets this be called again, for example after more
        // entries were loaded.
        if (light->light != nullptr) continue;
        // The world adopts the reference the light is made with; the light
        // keeps one of its own.
        light->light = new SceneLight_c(Vec4_t{light->vCenter[0], light->vCenter[1], light->vCenter[2], 1.0f}, 3.0f);
        light->light->AddRef();
        DevirWorld_c::Current()->AddObject(light->light);
        refresh(*light);
    }
}

void location_omnilights_c::deactivate() {
    for (auto& light : lights_) omni_release_scene_light(*light);
}

void location_omnilights_c::refresh(omni_light_s& light) {
    SceneLight_c* scene = light.light;
    DevirWorld_c* world = DevirWorld_c::Current();
    if (scene == nullptr || (scene->objectFlags & SceneFlag_Disabled) != 0 || world == nullptr) return;
    // A light that is not animated shows key 3 at all hours; for an animated one the fields are
    // all overwritten below.
    omni_light_key_s v = light.keys[3];
    if ((light.flags & OMNI_LIGHT_ANIMATED) != 0) {
        const omni_light_key_s& a = light.keys[std::clamp(key_a_, 0, 3)];
        const omni_light_key_s& b = light.keys[std::clamp(key_b_, 0, 3)];
        const float t = blend_;
        // Linear blend: with t = 0.25, ranges 4 and 8 give 0.75 * 4 + 0.25 * 8 = 5.
        const auto mix = [t](float x, float y) { return (1.0f - t) * x + t * y; };
        v.fMaxRadiusDelta = mix(a.fMaxRadiusDelta, b.fMaxRadiusDelta);
        v.fRadiusDeltaFrequency = mix(a.fRadiusDeltaFrequency, b.fRadiusDeltaFrequency);
        v.fAmplification = mix(a.fAmplification, b.fAmplification);
        v.fRange = mix(a.fRange, b.fRange);
        for (int i = 0; i < 4; ++i) v.cColor[i] = mix(a.cColor[i], b.cColor[i]);
    }
    scene->flickerAmplitude = v.fMaxRadiusDelta;
    scene->flickerSpeed = v.fRadiusDeltaFrequency;
    scene->description2 = v.fAmplification;  // the light's intensity
    scene->colour = omni_pack_argb(v.cColor);
    scene->ownSphere.radius = v.fRange;
    D3DXMATRIX at;
    D3DXMatrixIdentity(&at);
    at._41 = light.vCenter[0];
    at._42 = light.vCenter[1];
    at._43 = light.vCenter[2];
    at._44 = light.vCenter[3];
    scene->SetTransform(&at);
    // The range stays as given rather than following the day keys; the
    // landscape passes take only lights whose switch is on.
    scene->dayCycle = 0;
    scene->switchedOn = (light.flags & OMNI_LIGHT_LANDSCAPE) != 0 ? 1 : 0;
    world->MoveObject(scene);
}

void location_omnilights_c::update(double frame_seconds) {
    // Must come before the refreshes below, which read these three members.
    get_daytime_blend(&key_a_, &key_b_, &blend_);
    const auto n = static_cast<std::int32_t>(animated_.size());
    if (n == 0) return;
    // Half to even, as the default rounding mode has it.
    double budget = std::nearbyint(frame_seconds * static_cast<double>(n));
    // At least one light is refreshed per frame: 10 lights at 0.016 s give 0.16, which rounds to 0
    // and is raised to 1. The negated test catches NaN as well.
    if (!(budget >= 1.0)) budget = 1.0;
    if (budget > n) budget = n;
    const auto count = static_cast<std::int32_t>(budget);
    // Starts over at the first light on the first frame, when the last window ended exactly at the
    // end of the list, or when the list is now shorter.
    if (window_end_ < 0 || window_end_ >= n) {
        window_start_ = 0;
        window_end_ = count;
    } else {
        window_start_ = window_end_;
        window_end_ = window_start_ + count;
        // With 10 lights and 4 per frame the windows run 0 to 3, 4 to 7, then 8, 9, 0, 1, leaving
        // the end at 2.
        if (window_end_ > n) window_end_ -= n;
    }
    if (window_end_ > window_start_) {
        for (std::int32_t i = window_start_; i < window_end_; ++i) refresh(*animated_[static_cast<std::size_t>(i)]);
    } else {
        // An end at or below the start means the window wrapped. Equal values mean a full round,
        // as when all n lights are due and the start is not 0.
        for (std::int32_t i = window_start_; i < n; ++i) refresh(*animated_[static_cast<std::size_t>(i)]);
        for (std::int32_t i = 0; i < window_end_; ++i) refresh(*animated_[static_cast<std::size_t>(i)]);
    }
}
