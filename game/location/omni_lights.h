// location_omnilights_c: a location's omni lights ("omnilights"), point
// lights placed in the location file, each with four day-phase keys of
// colour, range, radius flicker and amplification. While the location is
// active each light has a scene light in the engine world; lights that
// follow the time of day are refreshed from the current day-phase keys in a
// rotating window of about one refresh per light per second, the others
// only when they are put into the world.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class SceneLight_c;
class location_omnilights_c;
namespace servlib {
class storage_folder_c;
}

// Omni light flags.
enum : std::int32_t {
    OMNI_LIGHT_LANDSCAPE = 0x1,  // also lights the landscape
    OMNI_LIGHT_ANIMATED = 0x2,   // follows the time of day
};

// One day phase of a light (0 morning, 1 day, 2 evening, 3 night).
struct omni_light_key_s {
    float cColor[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float fRange = 3.0f;
    float fMaxRadiusDelta = 0.0f;
    float fRadiusDeltaFrequency = 0.0f;
    float fAmplification = 1.0f;
};

struct alignas(16) omni_light_s {
    float vCenter[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    std::int32_t flags = 1;
    omni_light_key_s keys[4];
    SceneLight_c* light = nullptr;  // one reference while the location is active
    location_omnilights_c* owner = nullptr;
};

class location_omnilights_c {
public:
    location_omnilights_c() = default;
    location_omnilights_c(const location_omnilights_c&) = delete;
    location_omnilights_c& operator=(const location_omnilights_c&) = delete;
    ~location_omnilights_c();

    // Appends one light per child folder of "omnilights", in child order.
    void load(const servlib::storage_folder_c& folder);
    // Deletes every light (last first), taking a registered one out first.
    void clear();
    // Every light without a scene light gets one of range 3, put into the
    // current engine world and refreshed once. Nothing without a world.
    void activate();
    // Every scene light leaves the world and is released.
    void deactivate();
    // The frame step: the day-phase keys of the world's time of day, then
    // the animated lights of this frame's window are refreshed
    // (frame_seconds x their count of them, rounded half to even, 1..count).
    void update(double frame_seconds);
    // Hands one light's current values to its scene light (only while it
    // has one, it is not disabled and there is an engine world).
    void refresh(omni_light_s& light);

    std::size_t count() const { return lights_.size(); }
    omni_light_s& light(std::size_t index) { return *lights_[index]; }
    const std::vector<omni_light_s*>& animated() const { return animated_; }
    std::int32_t key_a() const { return key_a_; }
    std::int32_t key_b() const { return key_b_; }
    float blend() const { return blend_; }
    std::int32_t window_start() const { return window_start_; }
    std::int32_t window_end() const { return window_end_; }

private:
    std::vector<std::unique_ptr<omni_light_s>> lights_;
    std::vector<omni_light_s*> animated_;
    std::int32_t key_a_ = 3;
    std::int32_t key_b_ = 3;
    float blend_ = 0.0f;
    std::int32_t window_start_ = -1;
    std::int32_t window_end_ = -1;
};

// A colour channel as a byte: 0 at or below 0, 255 at or above 1, else
// channel x 255 + 0.5 truncated.
std::uint32_t omni_channel_byte(float channel);
// Four channels (red, green, blue, alpha) packed A8R8G8B8.
std::uint32_t omni_pack_argb(const float rgba[4]);
