#include "engine/qvt/scene/scene_sound.h"

#include "engine/qvt/scene/current_world.h"

SceneSound_c::SceneSound_c() : SceneSpotlitObject_c(SceneClassRegistry().GetClass("sound")) { sphere = &ownSphere; }

SceneSound_c::~SceneSound_c() { DetachAll(); }

void SceneSound_c::UpdatePlacement() {
    SceneSpotlitObject_c::UpdatePlacement();
    ownSphere.centre = Vec4_t{world._41 + sourceOffset.x, world._42 + sourceOffset.y, world._43 + sourceOffset.z,
                              world._44 + sourceOffset.w};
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
