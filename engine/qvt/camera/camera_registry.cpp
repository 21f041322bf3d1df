/*
 * Keeps the set of cameras and turns it into the matrices of a frame. One state object holds a
 * list that owns the cameras, a name table that points at the list's nodes, and blend slots and
 * pointers that only refer to cameras. CameraActivate sets the slot speeds, CameraUpdate moves the
 * weights by them and then advances the cameras, and CameraComposeFrame blends the heaviest slots.
 * Deleting a camera therefore has to touch the list, the table, the slots and the pointers
 * together. ModuleCamera_c empties the registry at start and shutdown and lends the scene the
 * composed world matrix.
 */
#include "engine/qvt/camera/camera_registry.h"

#include "engine/qvt/camera/camera.h"
#include "engine/qvt/camera/camera_serialize.h"
#include "engine/qvt/camera/camera_track.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/geom/matrix.h"
#include "engine/qvt/scene/scene_module.h"
#include "engine/servlib/text/string_hash.h"

#include <cfloat>
#include <cmath>
#include <memory>

namespace {

// Links run both ways so that a node found through the name table can be unlinked without walking
// the list.
struct CameraNode_t {
    Camera_c* camera;
    CameraNode_t* next;
    CameraNode_t* prev;
};

using CameraNameTable = StringHash_T<4096, CameraNode_t*>;

// The slots, current and input hold plain pointers, so each has to be cleared when its camera
// goes. The frame record is overwritten by each composition; overrideRecord belongs to whoever
// holds the view lock.
struct CameraModuleState {
    CameraNode_t* head = nullptr;
    std::unique_ptr<CameraNameTable> names = std::make_unique<CameraNameTable>();
    CameraFader_t slots[kCameraSlotCount] = {};
    Camera_c* current = nullptr;
    Camera_c* input = nullptr;
    bool overrideLocked = false;
    CameraMatrices_t overrideRecord;
    CameraMatrices_t frame;
    double lastClock = 0.0;
    bool clockTaken = false;
    bool fullSlotsLogged = false;
};

// Built on first use, so callers do not depend on the order in which static objects are
// initialised.
CameraModuleState& CameraState() {
    static CameraModuleState state;
    return state;
}

CameraNode_t* CameraNodeOf(const char* name) {
    CameraNameTable::slot_s* entry = CameraState().names->find(name);
    return entry != nullptr ? entry->value : nullptr;
}

void CameraUnlinkNode(CameraNode_t* node) {
    CameraModuleState& s = CameraState();
    if (node->prev != nullptr)
        node->prev->next = node->next;
    else
        s.head = node->next;
    if (node->next != nullptr) node->next->prev = node->prev;
}

}  // namespace

void CameraMatrices_t::Reset(CameraMatrices_t* record) {
    platform::D3DXMatrixIdentity(&record->view);
    MatrixInverse(&record->world, &record->view);
    platform::D3DXMatrixPerspectiveFovLH(&record->projection, 1.0471975803375244f, g_r_aspect, 0.15f, 300.0f);
}

// The node goes to the head of the list before the name is inserted, so a failed insert has to
// unlink it again. After a false result the caller's pointer is dead.
bool CameraAdd(Camera_c* camera) {
    CameraModuleState& s = CameraState();
    if (CameraNodeOf(camera->GetName()) != nullptr) {
        delete camera;
        return false;
    }
    auto* node = new CameraNode_t{camera, s.head, nullptr};
    if (s.head != nullptr) s.head->prev = node;
    s.head = node;
    if (s.names->insert(node, camera->GetName()) != CameraNameTable::inserted) {
        CameraUnlinkNode(node);
        delete node;
        delete camera;
        return false;
    }
    return true;
}

// Each non-null result adds a lock, to be given back through CameraRelease.
Camera_c* CameraFind(const char* name) {
    if (name == nullptr) return nullptr;
    CameraNode_t* node = CameraNodeOf(name);
    if (node == nullptr || node->camera == nullptr) return nullptr;
    node->camera->AddRef();
    return node->camera;
}

void CameraRelease(Camera_c* camera) {
    if (camera != nullptr) camera->Release();
}

void CameraDelete(Camera_c* camera) {
    CameraModuleState& s = CameraState();
    CameraNode_t* node = CameraNodeOf(camera->GetName());
    // The name may belong to another camera, so the pointer must match as well before anything is
    // removed.
    if (node == nullptr || node->camera != camera) {
        Warning("CameraDelete: camera '%s' is not registered", camera->GetName());
        return;
    }
    CameraUnlinkNode(node);
    delete node;
    // The name is read from the camera itself, so the table entry has to go before the camera is
    // deleted.
    s.names->remove(camera->GetName());
    if (CameraFader_t* slot = CameraFindSlot(camera)) slot->camera = nullptr;
    // Nothing may go on naming a deleted camera.
    if (s.current == camera) s.current = nullptr;
    if (s.input == camera) s.input = nullptr;
    delete camera;
}

// The slots and the table are emptied before the cameras they refer to are deleted. The input
// pointer is cleared only if it names a camera from the list; one that was never registered stays
// set.
void CameraResetAll() {
    CameraModuleState& s = CameraState();
    for (CameraFader_t& slot : s.slots) slot.camera = nullptr;
    // Emptied in place: a new table of 4096 slots for every reset (each
    // world read from a save resets the cameras) costs a fresh block.
    s.names->clear_slots();
    while (s.head != nullptr) {
        CameraNode_t* node = s.head;
        s.head = node->next;
        if (s.input == node->camera) s.input = nullptr;
        delete node->camera;
        delete node;
    }
    CameraMatrices_t::Reset(&s.frame);
    s.current = nullptr;
}

// Compares addresses and never reads through the argument, so it can test a pointer whose object
// may be gone.
bool CameraIsRegistered(const void* camera) {
    for (CameraNode_t* node = CameraState().head; node != nullptr; node = node->next)
        if (node->camera == camera) return true;
    return false;
}

Camera_c* CameraGetRegistered(int index) {
    CameraNode_t* node = CameraState().head;
    for (; node != nullptr && index > 0; --index) node = node->next;
    // A negative index skips the loop and fails the index test, so it gives null too.
    return node != nullptr && index == 0 ? node->camera : nullptr;
}

bool CameraActivate(const char* name, double time) {
    if (name == nullptr) return false;
    CameraNode_t* node = CameraNodeOf(name);
    if (node == nullptr || node->camera == nullptr) return false;
    CameraModuleState& s = CameraState();
    Camera_c* camera = node->camera;
    s.current = camera;
    if (time != 0.0) {
        // With a time of 0.5 the rate is 2, so other cameras get a speed of -2 and a full weight
        // is gone after half a second. A slot already fading out faster keeps its speed.
        const float rate = static_cast<float>(1.0 / time);
        for (CameraFader_t& slot : s.slots)
            if (slot.camera != nullptr && -rate < slot.speed) slot.speed = -rate;
        // A camera that still has a slot keeps its weight, so a fade can turn round midway. The
        // loop above has also slowed this slot, and its speed is set upwards again here. From
        // weight 0.4 at rate 2 it is full after 0.3 s.
        if (CameraFader_t* slot = CameraFindSlot(camera)) {
            if (!(slot->speed > rate)) slot->speed = rate;
        } else if (CameraFader_t* free = CameraFindFreeSlot()) {
            *free = {camera, 0.0f, rate};
        } else {
            // Eight other cameras are showing: the one that counts least
            // gives its slot up.
            CameraFader_t* lightest = &s.slots[0];
            for (CameraFader_t& slot : s.slots)
                if (slot.weight < lightest->weight) lightest = &slot;
            // Warns once per run, as nothing clears the flag. The message names the camera being
            // replaced, so it has to come before the slot is overwritten.
            if (!s.fullSlotsLogged) {
                s.fullSlotsLogged = true;
                QXE_LOG(zv::LOG_WARNING, u"CameraActivate",
                        "CameraActivate: all %d camera slots are taken; '%s' replaces '%s'", kCameraSlotCount,
                        camera->GetName(), lightest->camera->GetName());
            }
            *lightest = {camera, 0.0f, rate};
        }
    } else {
        // For a cut the target alone holds a slot, at full weight and speed 0, so it stays until
        // another activation.
        CameraClearSlots();
        s.slots[0] = {camera, 1.0f, 0.0f};
    }
    return true;
}

// Gives the heaviest slot's camera, the lowest index winning a tie. During a fade this is still
// the old camera until the new one outweighs it, whereas CameraGetCurrent names the new one at
// once.
Camera_c* CameraGetActive() {
    Camera_c* best = nullptr;
    float bestWeight = -FLT_MAX;
    for (const CameraFader_t& slot : CameraState().slots) {
        if (slot.camera != nullptr && slot.weight > bestWeight) {
            best = slot.camera;
            bestWeight = slot.weight;
        }
    }
    return best;
}

// Gives an empty string when no slot is taken.
void CameraGetActiveName(char out[32]) {
    out[0] = 0;
    if (Camera_c* camera = CameraGetActive())
        for (std::size_t i = 0; i < Camera_c::kNameSize; ++i) out[i] = camera->GetName()[i];
}

Camera_c* CameraGetCurrent() { return CameraState().current; }
void CameraSetInputCamera(Camera_c* camera) { CameraState().input = camera; }
Camera_c* CameraGetInputCamera() { return CameraState().input; }

void CameraUpdate(double dt) {
    CameraModuleState& s = CameraState();
    if (dt == -1.0) {
        const double now = TimeSourceSeconds();
        // Dating the first call one second back gives it a step of 1 s instead of the whole clock
        // value.
        if (!s.clockTaken) {
            s.clockTaken = true;
            s.lastClock = now - 1.0;
        }
        dt = now - s.lastClock;
        s.lastClock = now;
    }
    // Other negative steps count as no time, so weights cannot run backwards.
    if (dt < 0.0) dt = 0.0;
    for (CameraFader_t& slot : s.slots) {
        if (slot.camera == nullptr) continue;
        // A slot is freed only below 0, because a newly activated camera starts at exactly 0 and
        // must survive a step of 0. The speed is left alone at full weight, where the clamp holds
        // it at 1.
        slot.weight += static_cast<float>(slot.speed * dt);
        if (slot.weight < 0.0f)
            slot.camera = nullptr;
        else if (slot.weight > 1.0f)
            slot.weight = 1.0f;
    }
    // Every registered camera advances, whether or not it has a slot.
    for (CameraNode_t* node = s.head; node != nullptr; node = node->next) node->camera->Update(dt);
}

void CameraClearSlots() {
    for (CameraFader_t& slot : CameraState().slots) slot.camera = nullptr;
}

CameraFader_t* CameraFindFreeSlot() {
    for (CameraFader_t& slot : CameraState().slots)
        if (slot.camera == nullptr) return &slot;
    return nullptr;
}

// Free slots hold null, so a null argument finds the first free one.
CameraFader_t* CameraFindSlot(const Camera_c* camera) {
    for (CameraFader_t& slot : CameraState().slots)
        if (slot.camera == camera) return &slot;
    return nullptr;
}

CameraFader_t* CameraGetSlot(int index) {
    if (index < 0 || index >= kCameraSlotCount) return nullptr;
    return &CameraState().slots[index];
}

// Only one borrower at a time. The record keeps its contents from the last loan, and
// CameraComposeFrame returns it untouched, so the borrower fills in all three matrices, world
// included.
CameraMatrices_t* CameraLockViewOverride() {
    CameraModuleState& s = CameraState();
    if (s.overrideLocked) return nullptr;
    s.overrideLocked = true;
    return &s.overrideRecord;
}

bool CameraUnlockViewOverride(CameraMatrices_t* record) {
    CameraModuleState& s = CameraState();
    if (record != &s.overrideRecord) return false;
    s.overrideLocked = false;
    return true;
}

CameraMatrices_t* CameraComposeFrame() {
    CameraModuleState& s = CameraState();
    if (s.overrideLocked) return &s.overrideRecord;

    const CameraFader_t* first = nullptr;
    const CameraFader_t* second = nullptr;
    // Each slot is set against the lighter of the two picks and replaces it if heavier. Weights
    // 0.2, 0.5 and 0.9 give first 0.2, then second 0.5, then first 0.9. First fills before second
    // but need not end up the heavier.
    for (const CameraFader_t& slot : s.slots) {
        if (slot.camera == nullptr || !(slot.weight > 0.001f)) continue;
        const float gain1 = slot.weight - (first != nullptr ? first->weight : 0.0f);
        const float gain2 = slot.weight - (second != nullptr ? second->weight : 0.0f);
        if (gain1 >= gain2) {
            if (gain1 > 0.0f) first = &slot;
        } else if (gain2 > 0.0f) {
            second = &slot;
        }
    }
    if (first == nullptr) return nullptr;

    Camera_c* a = first->camera;
    float fov;
    float shift[2];
    float nearDistance, farDistance;
    if (second != nullptr) {
        Camera_c* b = second->camera;
        // The weights need not add up to 1, so t is the second one's share: 0.9 and 0.5 give about
        // 0.36.
        float t = second->weight / (first->weight + second->weight);
        t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
        const float* sa = a->GetProjectionShift();
        const float* sb = b->GetProjectionShift();
        shift[0] = sa[0] + (sb[0] - sa[0]) * t;
        shift[1] = sa[1] + (sb[1] - sa[1]) * t;
        const float fovA = a->GetFov();
        fov = fovA + (b->GetFov() - fovA) * t;
        // The blend is done on world matrices, where row 4 is the eye position. A view's
        // translation is mixed with its rotation, so interpolating that would bend the eye's path.
        D3DXMATRIX va, vb, wa, wb;
        a->GetViewMatrix(&va);
        b->GetViewMatrix(&vb);
        MatrixInverse(&wa, &va);
        MatrixInverse(&wb, &vb);
        const float px = wa._41 + (wb._41 - wa._41) * t;
        const float py = wa._42 + (wb._42 - wa._42) * t;
        const float pz = wa._43 + (wb._43 - wa._43) * t;
        // The positions are already taken, and clearing them leaves pure rotations for the
        // quaternions.
        wa._41 = wa._42 = wa._43 = 0.0f;
        wb._41 = wb._42 = wb._43 = 0.0f;
        platform::D3DXQUATERNION qa, qb, q;
        platform::D3DXQuaternionRotationMatrix(&qa, &wa);
        platform::D3DXQuaternionRotationMatrix(&qb, &wb);
        platform::D3DXQuaternionNormalize(&qa, &qa);
        platform::D3DXQuaternionNormalize(&qb, &qb);
        platform::D3DXQuaternionSlerp(&q, &qa, &qb, t);
        platform::D3DXQuaternionNormalize(&q, &q);
        D3DXMATRIX r, move, world;
        platform::D3DXMatrixRotationQuaternion(&r, &q);
        platform::D3DXMatrixTranslation(&move, px, py, pz);
        // With row vectors the rotation comes first and the move second, so the blended position
        // is not itself rotated.
        MatrixMultiply(&world, &r, &move);
        MatrixInverse(&s.frame.view, &world);
        // The nearer near plane and the farther far plane keep whatever either camera would show
        // in depth.
        nearDistance = a->GetNear() < b->GetNear() ? a->GetNear() : b->GetNear();
        farDistance = a->GetFar() > b->GetFar() ? a->GetFar() : b->GetFar();
    } else {
        fov = a->GetFov();
        shift[0] = a->GetProjectionShift()[0];
        shift[1] = a->GetProjectionShift()[1];
        a->GetViewMatrix(&s.frame.view);
        nearDistance = a->GetNear();
        farDistance = a->GetFar();
    }

    // Aspect and projection kind are not blended; they come from the first pick alone.
    const float aspect = a->GetAspect();
    D3DXMATRIX& proj = s.frame.projection;
    if (a->IsOrthographic()) {
        // The zoom value serves as the view's width here. The floor of 1 keeps the projection from
        // dividing by zero.
        float size = a->ZoomFader().value;
        if (size < 1.0f) size = 1.0f;
        platform::D3DXMatrixOrthoLH(&proj, size, size / aspect, nearDistance, farDistance);
    } else {
        platform::D3DXMatrixPerspectiveFovLH(&proj, fov, aspect, nearDistance, farDistance);
        // Widens the view by up to 7.5 degrees of half-angle.
        float x = g_r_fovamp;
        x = x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
        const double amp = x * 0.13089969754219055;
        const float k = static_cast<float>(std::tan(amp));
        const float m = proj._22;
        // _22 is the cotangent of half the vertical angle, and (m - k) / (k * m + 1) is the
        // cotangent of that half angle plus amp. At 60 degrees and full amp, m goes from 1.732 to
        // 1.303, the cotangent of 37.5 degrees. Scaling _11 by the same factor keeps the aspect.
        const float f = ((m - k) / (k * m + 1.0f)) / m;
        proj._11 *= f;
        proj._22 *= f;
    }
    D3DXMATRIX shiftMatrix;
    platform::D3DXMatrixTranslation(&shiftMatrix, shift[0], shift[1], 0.0f);
    MatrixMultiplyInPlace(&proj, &shiftMatrix);
    // The world matrix is derived last from the final view, so both paths above only have to fill
    // in the view.
    MatrixInverse(&s.frame.world, &s.frame.view);
    return &s.frame;
}

void CameraFader_t::Serialize(Serializeable_c& archive, CameraFader_t* slot) {
    if (!archive.Label("CameraFader_t")) return;
    archive.Serialize(&slot->weight, 4);
    archive.Serialize(&slot->speed, 4);
    if (!archive.IsReading()) {
        CameraWriteRef(archive, slot->camera != nullptr ? slot->camera->GetSerializer() : nullptr, slot->camera);
        return;
    }
    // The reference is resolved against the registered cameras, so they must be loaded before the
    // slots.
    slot->camera = static_cast<Camera_c*>(CameraReadShared(archive, &CameraIsRegistered));
}

// The layout is the camera count, the cameras, all eight slots, then the current camera; both
// directions must keep this order. Neither the input camera nor the view override is stored.
void CameraSerialize(Serializeable_c& archive) {
    CameraModuleState& s = CameraState();
    if (!archive.IsReading()) {
        std::uint32_t count = 0;
        for (CameraNode_t* node = s.head; node != nullptr; node = node->next) ++count;
        archive.Serialize(&count, 4);
        for (CameraNode_t* node = s.head; node != nullptr; node = node->next)
            CameraWriteRef(archive, node->camera->GetSerializer(), node->camera);
        for (CameraFader_t& slot : s.slots) CameraFader_t::Serialize(archive, &slot);
        CameraWriteRef(archive, s.current != nullptr ? s.current->GetSerializer() : nullptr, s.current);
        return;
    }
    CameraResetAll();
    const std::uint32_t count = archive.ReadU32();
    // Checking for errors on each pass stops a damaged count from driving the loop on. CameraAdd
    // puts each camera at the head, so the list comes out in the reverse of the stored order.
    for (std::uint32_t i = 0; i < count && !archive.HasError(); ++i) {
        auto* camera = static_cast<Camera_c*>(CameraReadOwned(archive, CameraObjectKind::Camera));
        if (camera != nullptr && !CameraAdd(camera)) FatalError("CameraSerialize: can't add camera");
    }
    for (CameraFader_t& slot : s.slots) {
        if (archive.HasError()) break;
        CameraFader_t::Serialize(archive, &slot);
    }
    if (!archive.HasError()) s.current = static_cast<Camera_c*>(CameraReadShared(archive, &CameraIsRegistered));
}

ModuleCamera_c* ModuleCamera_c::Instance() {
    static ModuleCamera_c module;
    return &module;
}

namespace {

// What camera-bound sound emitters of the scene follow.
const D3DXMATRIX* CameraRegistryFrameWorld() {
    // Composes anew on each call, so the result follows the present weights and overwrites the
    // shared frame record. While the view is locked it gives the override's world matrix.
    const CameraMatrices_t* frame = CameraComposeFrame();
    return frame != nullptr ? &frame->world : nullptr;
}

}  // namespace

bool ModuleCamera_c::Initialize() {
    // The port is fetched, changed and set back whole, so its other entries are kept.
    ScenePort_t port = SceneGetPort();
    port.frameCameraWorld = &CameraRegistryFrameWorld;
    SceneSetPort(port);
    CameraResetAll();
    CameraModuleState& s = CameraState();
    s.current = nullptr;
    CameraMatrices_t::Reset(&s.overrideRecord);
    // A started module measures its first frame anew.
    s.clockTaken = false;
    return Module_c::Initialize();
}

void ModuleCamera_c::Shutdown() {
    CameraTrackFreeAll();
    ScenePort_t port = SceneGetPort();
    // The entry is cleared only if it is still this module's function, so a replacement set by
    // someone else stays.
    if (port.frameCameraWorld == &CameraRegistryFrameWorld) {
        port.frameCameraWorld = nullptr;
        SceneSetPort(port);
    }
    Module_c::Shutdown();
    CameraResetAll();
}
