/*
 * Corrects view matrices for two kinds of limit and moves those limits in and out of archives.
 * Each kind has one static factory, which GetSerializer returns and which forwards to the kind's
 * static Serialize. That function handles both directions with one field order, and creates the
 * object first when reading into a null pointer. The clamps keep no state between calls, so a view
 * is corrected from its own contents and the limit's fields alone.
 */
#include "engine/qvt/camera/camera_limits.h"

#include "engine/qvt/camera/camera_serialize.h"
#include "engine/qvt/geom/matrix.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/scene/scene_object.h"
#include "engine/zv/memory.h"

#include <cmath>

namespace {

// The factor is π rounded to float and then widened. 180 degrees therefore gives exactly the float
// π once the constructor narrows the result.
double CameraDegreesToRadians(float degrees) { return degrees * 3.1415927410125732 / 180.0; }

class CameraLimitFactory_c : public Serializer_c {
public:
    using Body = void (*)(Serializeable_c&, CameraLimits_c**);
    CameraLimitFactory_c(const char* name, Body body) : Serializer_c(name), body_(body) {}
    // The body works on a typed copy of the pointer, which is written back so that an object
    // created while reading reaches the caller.
    void SerializeObject(Serializeable_c& archive, void** object) override {
        CameraLimits_c* limit = static_cast<CameraLimits_c*>(*object);
        body_(archive, &limit);
        *object = limit;
    }

private:
    Body body_;
};

CameraLimitFactory_c g_cameraSphereLimitFactory("CameraLimits_Sphere_c", &CameraLimits_Sphere_c::Serialize);
CameraLimitFactory_c g_cameraGameLimitFactory("CameraLimits_Game_c", &CameraLimits_Game_c::Serialize);

void DeleteCameraLimit(void* object) { delete static_cast<CameraLimits_c*>(object); }

}  // namespace

// Blocks from here must go back through the matching operator delete below. Derived limits inherit
// both.
void* CameraLimits_c::operator new(std::size_t size) { return SceneAllocAligned(size); }

void CameraLimits_c::operator delete(void* block) { zv::freeAligned(block); }

CameraLimits_Sphere_c::CameraLimits_Sphere_c(const Vec4_t* c, float minR, float maxR)
    : centre(*c), minRadius(minR), maxRadius(maxR) {}

void CameraLimits_Sphere_c::ClampView(D3DXMATRIX& view) {
    const float dx = view._41 - centre.x;
    const float dy = view._42 - centre.y;
    const float dz = view._43 - centre.z;
    const float len = std::sqrt(dx * dx + dy * dy + dz * dz);
    float r = len;
    bool correct = false;
    // The maximum is tested on the already raised r, so it wins if the radii are crossed. With the
    // centre at the origin and a maximum of 10, a translation of (0, 0, 20) has r 10 and scale
    // 0.5, giving (0, 0, 10).
    if (minRadius > len) {
        r = minRadius;
        correct = true;
    }
    if (r > maxRadius) {
        r = maxRadius;
        correct = true;
    }
    if (!correct) return;
    const float scale = r / len;
    view._41 = dx * scale;
    view._42 = dy * scale;
    view._43 = dz * scale;
}

Serializer_c* CameraLimits_Sphere_c::GetSerializer() { return &g_cameraSphereLimitFactory; }

void CameraLimits_Sphere_c::Serialize(Serializeable_c& archive, CameraLimits_c** object) {
    if (!archive.Label("CameraLimits_Sphere_c")) return;
    // An object passed in by the caller is filled in place; only a null pointer gets a new one.
    if (archive.IsReading() && *object == nullptr) {
        *object = new CameraLimits_Sphere_c;
        CameraNoteCreated(*object, CameraObjectKind::Limit, &DeleteCameraLimit);
    }
    auto* self = static_cast<CameraLimits_Sphere_c*>(*object);
    archive.Serialize(&self->minRadius, 4);
    archive.Serialize(&self->maxRadius, 4);
    archive.Serialize(&self->centre, 16);
}

CameraLimits_Game_c::CameraLimits_Game_c(float pitchDegrees, float minH, float maxH, CameraGroundHeightFn fn,
                                         float angleDegrees)
    : angle(static_cast<float>(CameraDegreesToRadians(angleDegrees))),
      minPitch(static_cast<float>(CameraDegreesToRadians(pitchDegrees))),
      minHeight(minH),
      maxHeight(maxH),
      height(fn) {}

void CameraLimits_Game_c::ClampView(D3DXMATRIX& view) {
    D3DXMATRIX world;
    // In the inverse, row 4 is the eye and row 3 the forward direction.
    MatrixInverse(&world, &view);
    platform::D3DXVECTOR3 eye{world._41, world._42, world._43};
    const float fx = world._31, fy = world._32, fz = world._33;
    const float len = std::sqrt(fx * fx + fy * fy + fz * fz);
    float nx = fx / len, ny = fy / len, nz = fz / len;
    const float s = std::sin(minPitch);
    // A unit forward looks down by at least minPitch when y is at most -sin(minPitch). Otherwise y
    // becomes minus the horizontal length times tan(minPitch), which keeps the heading. At 30
    // degrees a level (0, 0, 1) becomes (0, -0.577, 1), then (0, -0.5, 0.866) once normalised.
    if (ny > -s) {
        ny = -std::sqrt(nx * nx + nz * nz) * s / std::cos(minPitch);
        const float inv = 1.0f / std::sqrt(nx * nx + ny * ny + nz * nz);
        nx *= inv;
        ny *= inv;
        nz *= inv;
    }
    if (height != nullptr) {
        const float g = height(eye.x, eye.z);
        const float low = g + minHeight;
        const float high = g + maxHeight;
        if (low > eye.y)
            eye.y = low;
        else if (eye.y > high)
            eye.y = high;
    }
    // The target is built from the corrected eye, so a height change shifts the view without
    // tilting it.
    const platform::D3DXVECTOR3 at{eye.x + nx * len, eye.y + ny * len, eye.z + nz * len};
    const platform::D3DXVECTOR3 up{0.0f, 1.0f, 0.0f};
    platform::D3DXMatrixLookAtLH(&view, &eye, &at, &up);
}

Serializer_c* CameraLimits_Game_c::GetSerializer() { return &g_cameraGameLimitFactory; }

void CameraLimits_Game_c::Serialize(Serializeable_c& archive, CameraLimits_c** object) {
    if (!archive.Label("CameraLimits_Game_c")) return;
    if (archive.IsReading() && *object == nullptr) {
        *object = new CameraLimits_Game_c;
        CameraNoteCreated(*object, CameraObjectKind::Limit, &DeleteCameraLimit);
    }
    auto* self = static_cast<CameraLimits_Game_c*>(*object);
    archive.Serialize(&self->angle, 4);
    archive.Serialize(&self->minPitch, 4);
    archive.Serialize(&self->minHeight, 4);
    archive.Serialize(&self->maxHeight, 4);
    // The pointer is fixed up in a local. When reading, the member changes only after the checks
    // below pass, so a rejected archive leaves the old value, null for a new object.
    void* fn = reinterpret_cast<void*>(self->height);
    Serializer_c::FixupPointer(archive, &fn);
    if (!archive.IsReading() || archive.HasError()) return;
    // Only a registered function may be called: any other stored object is
    // damage.
    if (fn != nullptr && !Serializer_c::IsStaticPointer(fn)) {
        archive.Damaged("CameraLimits_Game_c: the height function in '%s' file is not a registered one",
                        archive.GetName());
        return;
    }
    self->height = reinterpret_cast<CameraGroundHeightFn>(fn);
}
