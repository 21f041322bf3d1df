/*
 * Turns mouse movement into fade targets for a camera and stores controllers through their
 * factories. A camera calls ProcessUpdate, which checks for a linked camera and for window focus
 * before calling the virtual Update. The look-at controller keeps yaw, pitch and distance as its
 * own state and derives the eye from them each frame, so the camera follows the controller, and
 * only SyncFromCamera takes a value back.
 */
#include "engine/qvt/camera/camera_controller.h"

#include "engine/qvt/camera/camera.h"
#include "engine/qvt/camera/camera_input.h"
#include "engine/qvt/camera/camera_serialize.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/module.h"
#include "engine/qvt/render/render_port.h"
#include "engine/zv/application.h"
#include "engine/qvt/scene/scene_object.h"
#include "engine/zv/memory.h"
#include "platform/window/window.h"

#include <cmath>

namespace {

// The base block only fills controllers that exist. Reading one for a null
// pointer (a controller of a class without a factory of its own, from a set
// written elsewhere) consumes its fields and makes nothing.
class CamCtlBaseFactory_c : public Serializer_c {
public:
    CamCtlBaseFactory_c() : Serializer_c("CamCtl_c") {}
    void SerializeObject(Serializeable_c& archive, void** object) override {
        if (*object == nullptr) {
            CamCtl_c scratch;
            scratch.Serialize(archive);
            return;
        }
        static_cast<CamCtl_c*>(*object)->Serialize(archive);
    }
};

CamCtlBaseFactory_c g_camCtlBaseFactory;
CamCtlFactory_T<CamCtl_LookAt_c> g_camCtlLookAtFactory("CamCtl_LookAt_c");

}  // namespace

// The virtual destructor lets this one function delete controllers of derived classes too.
void CameraDeleteController(void* object) { delete static_cast<CamCtl_c*>(object); }

CamCtl_c::CamCtl_c() : creationTime_(TimeSourceSeconds()) {}

void* CamCtl_c::operator new(std::size_t size) { return SceneAllocAligned(size); }

void CamCtl_c::operator delete(void* block) { zv::freeAligned(block); }

Serializer_c* CamCtl_c::GetSerializer() { return &g_camCtlBaseFactory; }

Serializer_c* CamCtl_c::GetStoredSerializer() {
    // A class that does not override GetSerializer answers with the base factory, so comparing the
    // address is enough to tell that it cannot be made again.
    Serializer_c* factory = GetSerializer();
    return factory == &g_camCtlBaseFactory ? nullptr : factory;
}

void CamCtl_c::ProcessUpdate(double dt) {
    if (camera_ == nullptr) return;
    const zv::Application* app = zv::getWinApplication();
    const platform::HWND mainWindow = app != nullptr ? app->mainWindow : nullptr;
    // Controllers freeze while another window has the focus.
    if (platform::GetActiveWindow() != mainWindow && !RenderGetPort().isRunInBackground()) return;
    Update(dt);
}

void CamCtl_c::Serialize(Serializeable_c& archive) {
    if (!archive.Label("CamCtl_c")) return;
    // Reading replaces the creation time taken in the constructor with the stored one.
    archive.Serialize(&speed_, 4);
    archive.Serialize(&creationTime_, 8);
}

CamCtl_LookAt_c::CamCtl_LookAt_c(const Vec4_t* t, float d) : target(*t), distance(d) {}

Serializer_c* CamCtl_LookAt_c::GetSerializer() { return &g_camCtlLookAtFactory; }

bool CamCtl_LookAt_c::GetTarget(Vec4_t* out) {
    *out = target;
    return true;
}

// Unlike SetCamera, this also makes the zoom match the distance, with time 0 so that no fade is
// seen.
void CamCtl_LookAt_c::AttachCamera(Camera_c* camera) {
    camera_ = camera;
    if (camera != nullptr) camera->SetZoom(distance, 0.0);
}

void CamCtl_LookAt_c::Update(double dt) {
    if (InputDeviceMouse_c* mouse = InputGetMouse()) {
        const InputDeviceMouse_c::Vec2 delta = mouse->GetDelta();
        const std::uint32_t buttons = mouse->GetButtons();
        if (buttons & 1u) {
            yaw = static_cast<float>(yaw + delta.x * dt * g_cl_mouse_sens);
            pitch = static_cast<float>(pitch + delta.y * dt * g_cl_mouse_sens);
            // Drops whole turns so the angles stay small and precise over long drags. The sign is
            // kept: -7 becomes about -0.72.
            yaw = std::fmod(yaw, camera_input::kTwoPi);
            pitch = std::fmod(pitch, camera_input::kTwoPi);
        }
        // Tested apart from the left button, so one drag with both held turns and zooms together.
        if (buttons & 2u) {
            distance = static_cast<float>(distance - delta.y * dt * speed_ * g_cl_mouse_sens);
            // The lower bound is applied only during this drag; the constructor and SyncFromCamera
            // take a distance as it is.
            if (distance < 1.0f) distance = 1.0f;
        }
    }
    if (camera_ == nullptr) return;
    const Vec4_t f = camera_input::LookUnit(yaw, pitch);
    // Steps back from the target against the look direction: target (0, 0, 0), look (0, 0, 1) and
    // distance 5 put the eye at (0, 0, -5).
    const Vec4_t eye{target.x - f.x * distance, target.y - f.y * distance, target.z - f.z * distance, 1.0f};
    // The three short fades restart each frame with the same time, which smooths the mouse steps
    // while eye, direction and zoom move together.
    camera_->SetPosition(eye, 0.1);
    camera_->SetOrientation(yaw, pitch, 0.0f, 0.1);
    camera_->SetZoom(distance, 0.1);
}

void CamCtl_LookAt_c::SyncFromCamera() {
    if (camera_ == nullptr) return;
    Vec4_t eye;
    // Measures from where the eye is now, not from its fade target. Yaw and pitch keep their
    // values, so the next Update places the eye by those angles at the new distance.
    camera_->GetCurrentPosition(&eye);
    const float dx = target.x - eye.x, dy = target.y - eye.y, dz = target.z - eye.z;
    distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    camera_->SetZoom(distance, 0.0);
}

void CamCtl_LookAt_c::Serialize(Serializeable_c& archive, CamCtl_c** object) {
    if (!archive.Label("CamCtl_LookAt_c")) return;
    if (archive.IsReading() && *object == nullptr) {
        // Placeholder values, replaced by the reads below.
        const Vec4_t origin{0.0f, 0.0f, 0.0f, 0.0f};
        *object = new CamCtl_LookAt_c(&origin, 0.0f);
        CameraNoteCreated(*object, CameraObjectKind::Controller, &CameraDeleteController);
    }
    auto* self = static_cast<CamCtl_LookAt_c*>(*object);
    // Pitch is stored before yaw, the reverse of their declaration; reordering these calls would
    // misread existing data.
    archive.Serialize(&self->distance, 4);
    archive.Serialize(&self->pitch, 4);
    archive.Serialize(&self->yaw, 4);
    archive.Serialize(&self->target, 16);
    // The qualified name is required because the static Serialize of this class hides the base
    // one.
    self->CamCtl_c::Serialize(archive);
}
