/*
 * Runs timed cameras that borrow the camera module's view override, and keeps a table to find them
 * by name. The class update drives each camera's Update, where a countdown moves the state from
 * waiting through fade-in, hold and fade-out to idle, in some modes by way of a tail. Activate and
 * Deactivate pair the taking and returning of the override, with the derived class's hooks able to
 * refuse. The view camera fills the override from its Advance for as long as it has play time
 * left.
 */
#include "engine/qvt/camera/scene_camera.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/text/string_hash.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <utility>

namespace {

using SceneCameraTable = StringHash_T<4096, SceneCamera_c*>;

// The name table: its keys are the cameras' own name fields.
std::unique_ptr<SceneCameraTable>& SceneCameraTableHolder() {
    static std::unique_ptr<SceneCameraTable> table = std::make_unique<SceneCameraTable>();
    return table;
}

// Fetch the table anew for each use: the class destructor replaces it, which would leave a kept
// reference dangling.
SceneCameraTable& SceneCameraNames() { return *SceneCameraTableHolder(); }

}  // namespace

// ---------------------------------------------------------------------------
// The class

SceneObjectClass_Camera_c::SceneObjectClass_Camera_c(std::int32_t index, ObjectClassRegistrator_c* registry)
    : SceneSpotlitClass_c("camera", index, registry) {
    flags_ = 0x420;
}

SceneObjectClass_Camera_c::~SceneObjectClass_Camera_c() {
    // Cameras that outlive the class find no entry in the fresh table, so their destructors have
    // nothing to remove.
    SceneCameraTableHolder() = std::make_unique<SceneCameraTable>();
}

void SceneObjectClass_Camera_c::UpdateClass(double dt, SceneLink_t* first) {
    for (SceneLink_t* link = first; link != nullptr;) {
        auto* camera = static_cast<SceneCamera_c*>(link->object);
        // The extra reference keeps the camera alive if its own Update drops the last other one.
        // The next link is read after Update, to see changes to the list, but before the release
        // that may destroy the camera.
        camera->AddRef();
        camera->Update(dt);
        link = link->next;
        camera->ReleaseRef();
    }
}

// ---------------------------------------------------------------------------
// Scene cameras

SceneCamera_c::SceneCamera_c(const char* cameraName, double time, std::int32_t cameraMode)
    : SceneSpotlitObject_c(SceneClassRegistry().GetClass("camera")),
      fadeInTime(time),
      fadeOutTime(time),
      tailTime(time),
      startDelay(time),
      mode(cameraMode) {
    // Stops at 255 characters, which leaves room for the closing zero. The buffer must be filled
    // before the insert below and stay unchanged afterwards, because the table uses it as the key.
    std::size_t n = 0;
    if (cameraName != nullptr)
        for (; n < kNameLength && cameraName[n] != 0; ++n) name[n] = cameraName[n];
    name[n] = 0;
    if (SceneCameraNames().insert(this, name) != SceneCameraTable::inserted)
        Warning("Can't add scene camera '%s'", name);
}

SceneCamera_c::~SceneCamera_c() {
    // Unlocks directly instead of calling Deactivate: the derived part is already gone here, and
    // OnDeactivate is pure virtual in this class.
    if (overrideRecord != nullptr) {
        CameraUnlockViewOverride(overrideRecord);
        overrideRecord = nullptr;
        viewHeld = 0;
    }
    if (target != nullptr) {
        target->ReleaseRef();
        target = nullptr;
    }
    // A camera whose name was refused must not clear the entry of the camera
    // that holds the name.
    SceneCameraTable& table = SceneCameraNames();
    const SceneCameraTable::slot_s* entry = std::as_const(table).find(name);
    if (entry != nullptr && entry->value == this) table.remove(name);
}

Serializer_c* SceneCamera_c::GetSerializer() { FatalError("SceneCamera_c can't be serialized"); }

bool SceneCamera_c::SetMode(std::int32_t newMode) {
    if (state != SceneCameraState_Idle) return false;
    mode = newMode;
    return true;
}

void SceneCamera_c::SetTarget(SceneObject_c* object) {
    if (target != nullptr) target->ReleaseRef();
    target = object;
    if (object == nullptr) return;
    object->AddRef();
    // The position is taken once; later movement of the target is not followed here.
    SetPosition(Vec4_t{object->world._41, object->world._42, object->world._43, 1.0f});
}

bool SceneCamera_c::Start() {
    if (state != SceneCameraState_Idle) return false;
    // A finish request belongs to one run only.
    finishRequested = 0;
    state = SceneCameraState_Waiting;
    // These two modes skip the delay and also the OnStart hook. The other modes call OnStart even
    // when the delay is zero.
    if (mode == SceneCameraMode_Trailing || mode == SceneCameraMode_Middle) {
        timer = 0.0;
    } else {
        timer = startDelay;
        OnStart(startDelay);
    }
    // With nothing to wait for, the camera takes the view and enters the fade-in within this call
    // instead of a frame later.
    if (timer == 0.0) Update(0.0);
    return true;
}

bool SceneCamera_c::Stop(bool immediately) {
    if (immediately) {
        if (state == SceneCameraState_Idle) return false;
        OnStopNow();
        Reset();
        return true;
    }
    // During the hold the next Update starts the fade-out. Before that, the flag is remembered and
    // gives the hold a length of zero; during the fade-out or tail it changes nothing here.
    if (state == SceneCameraState_Hold) timer = 0.0;
    finishRequested = 1;
    return true;
}

bool SceneCamera_c::Reset() {
    // The tail begins after the view was given back, so there is nothing to return in that state.
    if (state != SceneCameraState_Tail) Deactivate();
    state = SceneCameraState_Idle;
    OnReset();
    return true;
}

bool SceneCamera_c::Activate() {
    if (viewHeld || overrideRecord != nullptr) return false;
    // The record is stored before OnActivate runs, so the hook can already reach it, while
    // viewHeld is set only once the hook agrees.
    overrideRecord = CameraLockViewOverride();
    if (overrideRecord == nullptr) return false;
    if (OnActivate()) {
        viewHeld = 1;
        return true;
    }
    CameraUnlockViewOverride(overrideRecord);
    overrideRecord = nullptr;
    return false;
}

bool SceneCamera_c::Deactivate() {
    if (!viewHeld || !OnDeactivate()) return false;
    viewHeld = 0;
    CameraUnlockViewOverride(overrideRecord);
    overrideRecord = nullptr;
    return true;
}

void SceneCamera_c::Update(double dt) {
    if (state == SceneCameraState_Idle) return;
    // Only these phases show a picture, so only they call Advance; waiting and tail just count
    // down.
    if (state == SceneCameraState_FadeIn || state == SceneCameraState_Hold || state == SceneCameraState_FadeOut) {
        if (!Advance(dt)) timer = 0.0;
    }
    // Never goes below zero: a timer of 0.1 with dt 0.25 becomes 0, and the surplus 0.15 is not
    // carried into the next phase. At most one phase change happens per call.
    timer -= std::min(dt, timer);
    if (timer > 0.0) return;
    switch (state) {
        case SceneCameraState_Waiting:
            // The result is not checked: a camera that fails to get the view still runs through
            // its phases.
            Activate();
            timer = fadeInTime;
            state = SceneCameraState_FadeIn;
            OnFadeIn(fadeInTime);
            break;
        case SceneCameraState_FadeIn:
            state = SceneCameraState_Hold;
            // With a duration of 10 and fade-out and tail times of 1 each, the hold lasts 8. A
            // duration of 1.5 would give -0.5 and is raised to 0.
            timer = finishRequested ? 0.0 : std::max(static_cast<double>(GetDuration()) - (fadeOutTime + tailTime), 0.0);
            break;
        case SceneCameraState_Hold:
            timer = fadeOutTime;
            state = SceneCameraState_FadeOut;
            OnFadeOut(fadeOutTime);
            break;
        case SceneCameraState_FadeOut:
            // These modes go idle at once through Reset, which also returns the view; the others
            // return it here and then wait out the tail.
            if (mode == SceneCameraMode_Middle || mode == SceneCameraMode_Leading) {
                Reset();
            } else {
                Deactivate();
                timer = tailTime;
                state = SceneCameraState_Tail;
                OnTail(tailTime);
            }
            break;
        case SceneCameraState_Tail: Reset(); break;
        default: break;
    }
}

// ---------------------------------------------------------------------------
// View cameras

SceneCameraView_c::SceneCameraView_c(const char* cameraName, const CameraMatrices_t& shown, float length, double time,
                                     std::int32_t cameraMode)
    : SceneCamera_c(cameraName, time, cameraMode), matrices(shown), playLength(length) {}

bool SceneCameraView_c::Advance(double dt) {
    // A held view guarantees a non-null override record, so this test must come before the write.
    if (!(timeLeft > 0.0f) || !viewHeld) return false;
    *overrideRecord = matrices;
    // The frame that uses up the last time still answers true; the phase is cut short on the next
    // call. OnAdvance follows the copy, so it can still alter this frame's override.
    timeLeft -= std::min(timeLeft, static_cast<float>(dt));
    OnAdvance(dt);
    return true;
}

bool SceneCameraView_c::OnActivate() {
    // Refilled on every activation, so the same camera can be started again.
    timeLeft = playLength;
    return true;
}

// ---------------------------------------------------------------------------
// Look-ups

SceneCamera_c* SceneCameraFind(const char* name) {
    // No reference is added for the caller. Names were cut to 255 characters when stored, so a
    // longer one has to be cut the same way to match.
    const SceneCameraTable::slot_s* entry = std::as_const(SceneCameraNames()).find(name);
    return entry != nullptr ? entry->value : nullptr;
}

std::int32_t SceneCameraParseMode(const char* text) {
    if (text == nullptr) return SceneCameraMode_Single;
    char lower[256];
    std::size_t n = 0;
    // The cast to unsigned char matters because tolower is undefined for negative char values
    // other than EOF.
    for (; n < 255 && text[n] != 0; ++n)
        lower[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[n])));
    lower[n] = 0;
    if (std::strcmp(lower, "single") == 0) return SceneCameraMode_Single;
    if (std::strcmp(lower, "middle") == 0) return SceneCameraMode_Middle;
    if (std::strcmp(lower, "trailing") == 0) return SceneCameraMode_Trailing;
    if (std::strcmp(lower, "leading") == 0) return SceneCameraMode_Leading;
    return SceneCameraMode_Single;
}
