// Scene cameras: named placeable objects that, once started, take the camera
// module's view override for a while and fill it every frame. After an
// optional start delay a camera fades in, holds for its play length and fades
// out (the fades are hooks: the base only times them), gives the view back
// and, in the modes that have one, waits out a tail time before it is idle
// again. The four modes let several scene cameras follow one another.
//
// `SceneCamera_c` holds the timing and the state machine; `SceneCameraView_c`
// shows a fixed set of matrices. Every scene camera with a name the table
// accepted is found by name (`SceneCameraFind`). Scene cameras cannot be
// stored: a scene world that holds one cannot be saved.
//
// They live beside the engine cameras because they borrow the camera
// module's view override; the scene below knows nothing of them.
#pragma once

#include "engine/qvt/camera/camera_registry.h"
#include "engine/qvt/scene/spotlit.h"

#include <cstdint>

class SceneObjectClass_Camera_c : public SceneSpotlitClass_c {
public:
    // Class "camera", flags 0x420 (never in the tile grid).
    SceneObjectClass_Camera_c(std::int32_t index, ObjectClassRegistrator_c* registry);
    // Empties the camera name table.
    ~SceneObjectClass_Camera_c() override;
    // Runs SceneCamera_c::Update on every camera of the list, holding a
    // reference during each call.
    void UpdateClass(double dt, SceneLink_t* first) override;
};

enum : std::int32_t {
    SceneCameraMode_Single = 0,    // start delay; after the fade-out: view back, tail, idle
    SceneCameraMode_Trailing = 1,  // no start delay; view back, tail, idle
    SceneCameraMode_Middle = 2,    // no start delay; idle at once after the fade-out
    SceneCameraMode_Leading = 3,   // start delay; idle at once after the fade-out
};

enum : std::int32_t {
    SceneCameraState_Idle = 0,
    SceneCameraState_Waiting = 1,
    SceneCameraState_FadeIn = 2,
    SceneCameraState_Hold = 3,
    SceneCameraState_FadeOut = 4,
    SceneCameraState_Tail = 5,
};

class SceneCamera_c : public SceneSpotlitObject_c {
public:
    static constexpr std::size_t kNameLength = 255;

    // Class "camera" by name. The name (cut at 255 characters; null makes an
    // empty one) enters the name table; a name the table refuses (taken, or
    // no free entry) gives the warning "Can't add scene camera '<name>'" and
    // the camera lives on without being findable. All four durations are
    // `time`.
    SceneCamera_c(const char* name, double time, std::int32_t mode);
    // Returns a held override without asking OnDeactivate, drops the target,
    // and clears the name-table entry only when it holds this camera.
    ~SceneCamera_c() override;

    // Fatal: "SceneCamera_c can't be serialized".
    Serializer_c* GetSerializer() override;
    // One frame of the state machine (the class update calls it).
    void Update(double dt) override;

    // Called every frame of the fade-in, hold and fade-out phases; false ends
    // the current phase at once.
    virtual bool Advance(double dt) = 0;
    // Called after the override was taken; false gives it back at once.
    virtual bool OnActivate() = 0;
    // Asked before the override is given back; false keeps it.
    virtual bool OnDeactivate() = 0;
    // The play length in seconds.
    virtual float GetDuration() = 0;
    virtual void OnFadeIn(double) {}
    virtual void OnFadeOut(double) {}
    virtual void OnStopNow() {}
    virtual void OnTail(double) {}
    virtual void OnReset() {}
    virtual void OnStart(double) {}
    virtual void OnAdvance(double) {}

    // Only while idle; true when stored.
    bool SetMode(std::int32_t mode);
    // Drops the old target's reference, takes the new one and moves the
    // camera to its translation; null clears the target.
    void SetTarget(SceneObject_c* object);
    // False unless idle. Clears an earlier finish request; waits the start
    // delay (modes 0 and 3) and, when there is nothing to wait, runs one
    // Update(0) at once.
    bool Start();
    // true: back to idle at once (false when idle already). false: shortens
    // the hold phase to nothing (now, or when it comes).
    bool Stop(bool immediately);
    // Gives the view back (unless in the tail) and goes idle.
    bool Reset();
    // Takes the view override when neither held nor owned.
    bool Activate();
    // Gives the view override back when held and OnDeactivate agrees.
    bool Deactivate();

    const char* GetName() const { return name; }
    std::int32_t GetMode() const { return mode; }
    std::int32_t GetState() const { return state; }
    double GetTimer() const { return timer; }
    bool IsViewHeld() const { return viewHeld != 0; }
    CameraMatrices_t* GetOverride() const { return overrideRecord; }
    SceneObject_c* GetTarget() const { return target; }

    std::uint8_t viewHeld = 0;
    CameraMatrices_t* overrideRecord = nullptr;
    char name[kNameLength + 1] = {};
    SceneObject_c* target = nullptr;
    double fadeInTime;
    double fadeOutTime;
    double tailTime;
    double startDelay;
    // Kept for derived cameras' hooks; the base never reads them.
    float pairA[2] = {0.0f, 1.0f};
    float pairB[2] = {0.0f, 1.0f};
    std::uint32_t colours[2] = {0xFF000000u, 0xFF000000u};
    std::int32_t mode;
    std::int32_t state = SceneCameraState_Idle;
    double timer = 0.0;
    std::uint8_t finishRequested = 0;
};

// A scene camera that shows fixed matrices for its play length.
class SceneCameraView_c : public SceneCamera_c {
public:
    SceneCameraView_c(const char* name, const CameraMatrices_t& matrices, float playLength, double time,
                      std::int32_t mode);

    // While time is left and the view is held: the matrices into the
    // override, the time left shortened by dt, OnAdvance; true. Else false.
    bool Advance(double dt) override;
    // Time left = play length.
    bool OnActivate() override;
    bool OnDeactivate() override { return true; }
    float GetDuration() override { return playLength; }

    alignas(16) CameraMatrices_t matrices;
    float playLength;
    float timeLeft = 0.0f;
};

// The camera under that name, or null.
SceneCamera_c* SceneCameraFind(const char* name);
// "single" 0, "middle" 2, "trailing" 1, "leading" 3, ignoring case (the
// first 255 characters); any other text, or null, 0.
std::int32_t SceneCameraParseMode(const char* text);
