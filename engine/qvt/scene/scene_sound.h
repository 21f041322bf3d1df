// The scene's sound emitters, so far as placeable objects need them: the
// objects an emitter follows (sound-link cells), its placement mode (bound to
// the camera, or placed relative to the followed object's box with an
// offset) and its source offset. Playing, hearing range and the class update
// come with the sound layer.
#pragma once

#include "engine/qvt/scene/spotlit.h"

#include <cstdint>

enum : std::uint8_t {
    SoundMode_Stop = 0x1,
    SoundMode_Camera = 0x2,
    SoundMode_BoxRelative = 0x4,
};

class SceneSound_c : public SceneSpotlitObject_c {
public:
    // Class "sound" by name.
    SceneSound_c();
    ~SceneSound_c() override;

    // The placeable base, then the sphere centre = position + source offset.
    void UpdatePlacement() override;

    // The two modes exclude each other: setting either clears both first.
    void SetBoundToCamera(bool flag);
    void SetBoxRelative(bool flag, const Vec4_t& offset);
    bool IsBoundToCamera() const { return modeFlags & SoundMode_Camera; }
    bool IsBoxRelative() const { return modeFlags & SoundMode_BoxRelative; }
    const Vec4_t& GetBoxOffset() const { return boxOffset; }
    // Links the emitter to an object (a cell of the pool; false when none is
    // left) and places it at once when the object is in the current world.
    bool AttachTo(SceneSpotlitObject_c* object);
    // Returns every cell of the emitter to the pool.
    void DetachAll();

    SceneSoundLink_t* followed = nullptr;
    Vec4_t sourceOffset{0, 0, 0, 0};
    BoundSphere_t ownSphere{};
    std::uint8_t modeFlags = 0;
    Vec4_t boxOffset{0, 0, 0, 0};
};

// Unlinks one cell from both its lists and returns it to the pool.
void SceneSoundLinkRelease(SceneSoundLink_t* cell);
