/*
 * Creates positional sound emitters, keeps the managed sound of each in step with the listener,
 * and links emitters to the objects they follow. The spawn functions number the emitters, and
 * UpdateClass uses the numbers to spread the updates over five calls. Update then works with or
 * without a live sound; both paths share the state, the fade values and the restart delay, and a
 * finished emitter is taken out of the current world. A sound-link cell sits in two lists at once,
 * one per object and one per emitter, and has to leave both before it returns to the pool.
 */
#include "engine/qvt/scene/scene_sound.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/scene_module.h"
#include "engine/sound/sound_manager.h"
#include "engine/sound/sound_objects.h"
#include "engine/sound/sound_tables.h"
#include "engine/zv/text.h"

#include <cstring>

namespace {

// Grows by one per spawned emitter, so emitters made one after another fall into different update
// phases.
std::uint32_t g_soundNextNumber = 0;
std::uint32_t g_soundFramePhase = 0;
// Borrowed from the port and refreshed by UpdateClass before its emitters run; CheckRemoval reads
// the camera's position through it.
const D3DXMATRIX* g_soundCamera = nullptr;

// Errors of the spawn functions name the emitters' source, "ssound".
#define SSOUND_ERROR(...) LogKernelText(u"ssound", __LINE__, zv::LOG_ERROR, u"SceneSpawnSoundEmitter", __VA_ARGS__)

// The listener the sound manager last had (the origin without one).
const float* SoundListenerPosition() {
    static const float origin[3] = {0.0f, 0.0f, 0.0f};
    qx::SoundManager* manager = qx::SoundManager::instance();
    return manager != nullptr ? manager->getListenerPosition() : origin;
}

void SoundSetPosition(qx::SoundBase* sound, const Vec4_t& at) {
    const float position[4] = {at.x, at.y, at.z, at.w};
    const float velocity[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    sound->set3DPosition(position, velocity);
}

}  // namespace

// ---------------------------------------------------------------------------
// The class

SceneObjectClass_Sound_c::SceneObjectClass_Sound_c(std::int32_t index, ObjectClassRegistrator_c* registry)
    : SceneSpotlitClass_c("sound", index, registry) {
    flags_ = 0x422;
}

// An emitter runs when its number modulo 5 equals the phase, so number 12 runs in phase 2; the
// others just gather time. An empty list returns before the phase advances.
void SceneObjectClass_Sound_c::UpdateClass(double dt, SceneLink_t* first) {
    if (first == nullptr) return;
    const ScenePort_t& port = SceneGetPort();
    g_soundCamera = port.frameCameraWorld != nullptr ? port.frameCameraWorld() : nullptr;
    for (SceneLink_t* link = first; link != nullptr;) {
        // Update may take the emitter out of the world and so out of this list. The next link is
        // therefore read first, and the extra reference keeps the emitter alive until the loop is
        // done with it.
        SceneLink_t* next = link->next;
        auto* emitter = static_cast<SceneSound_c*>(link->object);
        emitter->AddRef();
        if (emitter->GetNumber() % 5 == g_soundFramePhase || emitter->IsBoundToCamera()) {
            emitter->AddGatheredTime(dt);
            // The sum is cleared before Update so that no time counts twice. With calls 0.02
            // apart, an emitter served at each fifth call gets 0.1.
            const double time = emitter->GetGatheredTime();
            emitter->ResetGatheredTime();
            emitter->Update(time);
        } else {
            emitter->AddGatheredTime(dt);
        }
        emitter->ReleaseRef();
        link = next;
    }
    g_soundFramePhase = (g_soundFramePhase + 1) % 5;
}

std::uint32_t SceneSoundFramePhase() { return g_soundFramePhase; }
const D3DXMATRIX* SceneSoundCamera() { return g_soundCamera; }

// ---------------------------------------------------------------------------
// Creation

SceneSound_c* SceneSpawnSoundEmitter(const char* name) {
    if (name == nullptr || name[0] == 0) {
        SSOUND_ERROR("invalid sound name");
        return nullptr;
    }
    char16_t wide[256];
    zv::ansiToWide(name, wide, 256);
    return SceneSpawnSoundEmitter(wide, 0);
}

SceneSound_c* SceneSpawnSoundEmitter(const char16_t* name, std::uint8_t creationFlag) {
    if (name == nullptr || name[0] == 0) {
        SSOUND_ERROR("invalid sound name");
        return nullptr;
    }
    const qx::SoundInfo* info = qx::SoundTables::getSoundInfo(name);
    if (info == nullptr) {
        char narrow[512];
        zv::wideToAnsi(name, narrow, sizeof narrow);
        SSOUND_ERROR("no sound info for '%s'", narrow);
        return nullptr;
    }
    return SceneSpawnSoundEmitter(info, creationFlag);
}

SceneSound_c* SceneSpawnSoundEmitter(const qx::SoundInfo* info, std::uint8_t creationFlag) {
    if (info == nullptr || info->slot == nullptr) {
        SSOUND_ERROR("invalid arguments");
        return nullptr;
    }
    // The counter moves on only after the checks have passed, so a refused spawn uses up no
    // number.
    return new SceneSound_c(info, g_soundNextNumber++, creationFlag);
}

SceneSound_c::SceneSound_c(const qx::SoundInfo* row, std::uint32_t emitterNumber, std::uint8_t flag)
    : SceneSpotlitObject_c(SceneClassRegistry().GetClass("sound")), number(emitterNumber), info(row),
      creationFlag(flag) {
    // The base works through a sphere pointer; aiming it at a member keeps it valid for the
    // emitter's whole life.
    sphere = &ownSphere;
    if (row != nullptr) {
        SetDistances(row->distanceMin, row->distanceMax, row->distanceAudiable);
    }
}

SceneSound_c::~SceneSound_c() {
    if (sound != nullptr) {
        qx::SoundManager::destroySound(sound);
        sound = nullptr;
    }
    // The cells point back at this emitter, so any left linked would give the followed objects a
    // dangling pointer.
    DetachAll();
}

// Emitters are left out of stored worlds: a world read back holds none.
Serializer_c* SceneSound_c::GetSerializer() { return nullptr; }

// ---------------------------------------------------------------------------
// Placement and control

Vec4_t SceneSound_c::SourcePosition() const {
    // The matrix's fourth row is the position. The offset is added along the world's axes, without
    // rotation: position (10, 0, 5) and offset (0, 2, 0) give (10, 2, 5).
    return Vec4_t{world._41 + sourceOffset.x, world._42 + sourceOffset.y, world._43 + sourceOffset.z,
                  world._44 + sourceOffset.w};
}

void SceneSound_c::UpdatePlacement() {
    // The base goes first, since the centre is computed from the world matrix as the base leaves
    // it.
    SceneSpotlitObject_c::UpdatePlacement();
    ownSphere.centre = SourcePosition();
    if (sound != nullptr) {
        SoundSetPosition(sound, Vec4_t{ownSphere.centre.x, ownSphere.centre.y, ownSphere.centre.z, 0.0f});
    }
}

bool SceneSound_c::Play() { return StartSound(IsInHearingRange()); }

// This does not retire the emitter: with the state back at Start, the next update in range starts
// a new sound.
void SceneSound_c::StopSound() {
    if (sound != nullptr) qx::SoundManager::destroySound(sound);
    sound = nullptr;
    state = SoundState_Start;
}

// Just leaves a mark; CheckRemoval acts on it during a later update.
void SceneSound_c::RequestStop() { modeFlags |= SoundMode_Stop; }

void SceneSound_c::SetFinished() { fadeOutAndFinish = 1; }

void SceneSound_c::FadeTo(float target, float time) {
    if (time > 0.0f) {
        // The same target with no more time left than asked: the running fade
        // goes on, so that asking every frame does not restart it.
        if (!(target == targetVolume && fadeTimeLeft <= time)) {
            fadeTimeLeft = time;
            targetVolume = target;
            // The rate is signed: from volume 1 to target 0 in 2 seconds it is -0.5 per second.
            volumeRate = (target - volume) / time;
        }
    } else {
        fadeTimeLeft = 0.0;
        volume = targetVolume = target;
    }
    // The sound gets the present volume with no fade time of its own, because FadeStep computes
    // the fade and the updates pass each new value on.
    if (sound != nullptr) sound->fade.fadeTo(volume, 0.0f);
}

// The values are kept even without a sound, and StartSound hands them to the next one. The sphere
// takes the maximum distance, not the hearing distance.
void SceneSound_c::SetDistances(float minimum, float maximum, float hearing) {
    minDistance = minimum;
    maxDistance = maximum;
    hearingDistance = hearing;
    ownSphere.radius = maximum;
    if (sound != nullptr) sound->setMinMaxDistance(minimum, maximum);
}

void SceneSound_c::GetDistances(float* minimum, float* maximum, float* hearing) const {
    *minimum = minDistance;
    *maximum = maxDistance;
    *hearing = hearingDistance;
}

void SceneSound_c::SetPitch(float factor) {
    pitch = factor;
    if (sound != nullptr) sound->setFrequency(factor);
}

// The flag is not remembered, so pausing an emitter that has no sound does nothing.
void SceneSound_c::Pause(bool flag) {
    if (sound != nullptr) sound->pause(flag);
}

void SceneSound_c::SetBoundToCamera(bool flag) {
    modeFlags &= static_cast<std::uint8_t>(~(SoundMode_Camera | SoundMode_BoxRelative));
    if (flag) modeFlags |= SoundMode_Camera;
}

void SceneSound_c::SetBoxRelative(bool flag, const Vec4_t& offset) {
    modeFlags &= static_cast<std::uint8_t>(~(SoundMode_Camera | SoundMode_BoxRelative));
    if (flag) modeFlags |= SoundMode_BoxRelative;
    boxOffset = offset;
}

bool SceneSound_c::IsLooped() const { return info != nullptr && info->looped; }

// The cell goes in at the head of both lists. Its prev links are not written here, so the pool has
// to supply them as null; SceneSoundLinkRelease takes a null prev as the mark of a list's head.
bool SceneSound_c::AttachTo(SceneSpotlitObject_c* object) {
    SceneSoundLink_t* cell = SceneSoundLinks().Take();
    if (cell == nullptr) return false;
    cell->emitter = this;
    cell->object = object;
    cell->objectNext = object->soundLinks;
    if (object->soundLinks != nullptr) object->soundLinks->objectPrev = cell;
    object->soundLinks = cell;
    cell->emitterNext = followed;
    if (followed != nullptr) followed->emitterPrev = cell;
    followed = cell;
    if (g_currentSceneWorld != nullptr && g_currentSceneWorld->IsInClassList(object)) object->UpdateAttachedSounds();
    return true;
}

void SceneSound_c::DetachAll() {
    while (followed != nullptr) SceneSoundLinkRelease(followed);
}

// A cell without a predecessor is the head of that list, so the owner's head pointer moves on
// instead. Both lists are mended before the cell is given back, as its links may be reused from
// then on.
void SceneSoundLinkRelease(SceneSoundLink_t* cell) {
    if (cell->objectPrev != nullptr)
        cell->objectPrev->objectNext = cell->objectNext;
    else if (cell->object != nullptr)
        cell->object->soundLinks = cell->objectNext;
    if (cell->objectNext != nullptr) cell->objectNext->objectPrev = cell->objectPrev;
    if (cell->emitterPrev != nullptr)
        cell->emitterPrev->emitterNext = cell->emitterNext;
    else if (cell->emitter != nullptr)
        cell->emitter->followed = cell->emitterNext;
    if (cell->emitterNext != nullptr) cell->emitterNext->emitterPrev = cell->emitterPrev;
    SceneSoundLinks().Give(cell);
}

void SceneDisableSoundList(SceneLink_t* first) {
    for (SceneLink_t* link = first; link != nullptr;) {
        SceneLink_t* next = link->next;
        auto* emitter = static_cast<SceneSound_c*>(link->object);
        emitter->AddRef();
        if (g_currentSceneWorld != nullptr) g_currentSceneWorld->DisableObject(emitter);
        emitter->ReleaseRef();
        link = next;
    }
}

// ---------------------------------------------------------------------------
// The update

bool SceneSound_c::IsActive() {
    // Without a sound, the states Start, Created and Done count as inactive, so a stop request
    // removes such an emitter at its next update.
    if (sound != nullptr) return sound->isPlaying();
    return state == SoundState_Restart || state == SoundState_Retry || state == SoundState_Stopped;
}

bool SceneSound_c::IsInHearingRange() {
    if (IsBoundToCamera()) return true;
    const float* listener = SoundListenerPosition();
    const float dx = world._41 - listener[0];
    const float dy = world._42 - listener[1];
    const float dz = world._43 - listener[2];
    // Comparing squares saves the root. With the default hearing distance of 7, an offset of (2,
    // 3, 5) gives 38 < 49 and is heard.
    return dx * dx + dy * dy + dz * dz < hearingDistance * hearingDistance;
}

// Replaces a sound that is already there, so playing again starts afresh. A successful start
// leaves the state alone; the update therefore sets Start before calling from a waiting state.
bool SceneSound_c::StartSound(bool inRange) {
    if (!inRange) {
        state = IsLooped() ? SoundState_Restart : SoundState_Done;
        return state != SoundState_Done;
    }
    if (sound != nullptr) {
        qx::SoundManager::destroySound(sound);
        sound = nullptr;
    }
    if (info != nullptr) sound = qx::SoundManager::createSound(info, creationFlag != 0);
    if (sound != nullptr) {
        // Volume, pitch, position and distances live in the emitter and outlast its sounds, so a
        // new sound needs them all before it plays.
        sound->fade.fadeTo(volume, 0.0f);
        sound->setFrequency(pitch);
        SoundSetPosition(sound, SourcePosition());
        sound->setMinMaxDistance(minDistance, maxDistance);
        qx::playSound(sound, false);
    } else if (IsLooped()) {
        state = SoundState_Retry;
        restartDelay = kRetryDelay;
    } else {
        state = SoundState_Done;
    }
    return state != SoundState_Done;
}

// The last step lands exactly on the target instead of overshooting. With volume 1, rate -0.5 and
// 2 seconds left, a step of 0.5 gives volume 0.75 and 1.5 seconds left.
void SceneSound_c::FadeStep(double dt) {
    if (!(fadeTimeLeft > 0.0)) return;
    if (dt >= fadeTimeLeft) {
        fadeTimeLeft = 0.0;
        volume = targetVolume;
    } else {
        fadeTimeLeft -= dt;
        volume += static_cast<float>(volumeRate * dt);
    }
}

bool SceneSound_c::UpdateWithSound(bool inRange, double dt) {
    if (!inRange) {
        qx::SoundManager::destroySound(sound);
        sound = nullptr;
        // A one-shot sound goes back to Start, so it plays again from a new sound when the
        // listener returns.
        state = IsLooped() ? SoundState_Restart : SoundState_Start;
        return false;
    }
    if ((state == SoundState_Start || state == SoundState_Created) && IsLooped() && !sound->isPlaying()) {
        // StopSound sets the state to Start, so Stopped has to be assigned after it. The restart
        // delay stays as it was: with 0 left, the next update of positive length restarts the
        // sound.
        StopSound();
        state = SoundState_Stopped;
        return false;
    }
    FadeStep(dt);
    if (fadeOutAndFinish && volume < 0.001f) return true;
    sound->fade.fadeTo(volume, 0.0f);
    return false;
}

// Without a sound the fade runs only for an emitter that is to finish; otherwise the volume waits
// for the next sound.
bool SceneSound_c::UpdateWithoutSound(bool inRange, double dt) {
    if (fadeOutAndFinish) {
        FadeStep(dt);
        if (volume < 0.001f) return true;
    }
    switch (state) {
        case SoundState_Start: StartSound(inRange); break;
        case SoundState_Restart:
            state = SoundState_Start;
            StartSound(inRange);
            break;
        case SoundState_Retry:
        case SoundState_Stopped:
            restartDelay -= dt;
            // The delay must drop below zero: from 10, updates of 2.5 reach exactly 0 at the
            // fourth, and the fifth starts the sound.
            if (restartDelay < 0.0) {
                state = SoundState_Start;
                StartSound(inRange);
            }
            break;
        default: break;
    }
    return false;
}

bool SceneSound_c::CheckRemoval() {
    if ((modeFlags & SoundMode_Stop) && !IsActive()) return true;
    if (IsBoundToCamera()) {
        if (g_soundCamera != nullptr) {
            // The position is set before MoveObject, so that the world places the emitter by its
            // new position.
            SetPosition(Vec4_t{g_soundCamera->_41, g_soundCamera->_42, g_soundCamera->_43, 1.0f});
            if (g_currentSceneWorld != nullptr) g_currentSceneWorld->MoveObject(this);
        } else {
            Warning("trying to bind sound to camera without description");
        }
    }
    return false;
}

// Out of range and without a sound neither upkeep runs, so fades and delays stand still. A
// finished emitter skips CheckRemoval, and without a current world it is not removed.
void SceneSound_c::Update(double dt) {
    const bool inRange = IsInHearingRange();
    bool finished = false;
    if (sound != nullptr)
        finished = UpdateWithSound(inRange, dt);
    else if (inRange)
        finished = UpdateWithoutSound(true, dt);
    if ((finished || CheckRemoval()) && g_currentSceneWorld != nullptr) g_currentSceneWorld->DisableObject(this);
}
