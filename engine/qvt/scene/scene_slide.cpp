/*
 * Finds how far a sphere can travel through the current collision world. SceneSlideSphere sweeps
 * it along the wanted motion, turns what is left along the plane of each contact, then lets
 * PushOut clear remaining overlaps; SceneResolveSphereOverlap does the push-out alone. Both hand
 * back a displacement and leave the caller's sphere unchanged. Without a collision world the slide
 * grants the whole scaled motion and the resolve pushes nothing.
 */
#include "engine/qvt/scene/scene_slide.h"

#include "engine/qvt/geom/col_settings.h"
#include "engine/qvt/geom/vec.h"
#include "engine/qvt/scene/col_world.h"
#include "engine/qvt/scene/current_world.h"

#include <cfloat>

using namespace geom;

namespace scene_slide_impl {

constexpr float kMinMotion = 1e-5f;
constexpr float kMinScale = 0.001f;
constexpr float kMinCosine = 0.001f;
constexpr float kSkin = 0.005f;
constexpr float kPushRadiusChange = 0.01f;
constexpr float kOvershoot = 0.0001f;

Vec4_t Dir(float x, float y, float z) { return Vec4_t{x, y, z, 0.0f}; }
Vec4_t Xyz(const Vec4_t& v) { return Dir(v.x, v.y, v.z); }

// Pushes the sphere out up to `iterations` times; true with the sphere moved
// clear, false when overlaps remained after the last push.
bool PushOut(ColWorld_c* world, const ColFilter_t* filter, BoundSphere_t* sphere, std::int32_t iterations,
             bool* pushed) {
    // The last push is not tested again, so true from 4 iterations means at most 3 pushes.
    for (std::int32_t i = 0; i < iterations; ++i) {
        ColPush_t p;
        if (!world->OverlapSphere(&p, filter, sphere)) return true;
        const Vec4_t push = Xyz(p.push);
        // Lengthens the push by kOvershoot units, whatever its size, so the sphere ends slightly
        // past the point of touching.
        sphere->centre = Add(sphere->centre, Add(push, Scale(push, kOvershoot / Length(push))));
        *pushed = true;
    }
    return false;
}

}  // namespace scene_slide_impl

using namespace scene_slide_impl;

bool SceneSlideSphere(Vec4_t* movement, const BoundSphere_t* sphere, float moveScale, const ColFilter_t* filter,
                      std::int32_t surfaceKind, float radiusScale, ColHit_t* contact, std::int32_t slideIterations,
                      std::int32_t pushIterations, Vec4_t offset, Vec4_t motion) {
    // s is the part of the motion still to go, in multiples of length; a gathers the displacement
    // so far.
    float s = moveScale;
    if (sphere == nullptr) {
        *movement = Scale(Xyz(motion), s);
        return true;
    }
    const float length = Length(motion);
    if (length < kMinMotion) {
        *movement = Dir(0, 0, 0);
        return true;
    }
    auto* world = static_cast<ColWorld_c*>(g_currentColWorld);
    if (world == nullptr) {
        *movement = Scale(Xyz(motion), s);
        return true;
    }
    Vec4_t d = Scale(Xyz(motion), 1.0f / length);
    const Vec4_t start = Add(Xyz(sphere->centre), Xyz(offset));
    Vec4_t a = Dir(0, 0, 0);
    bool result = true;
    const float limit = 2.0f * length * s;
    std::int32_t remaining = slideIterations > 0 ? slideIterations : 0;
    bool leftEarly = false;
    bool refused = false;
    if (s > kMinScale) {
        while (remaining > 0) {
            const Vec4_t v = Scale(d, length);
            BoundSphere_t swept{Add(Add(sphere->centre, a), Xyz(offset)), sphere->radius * radiusScale};
            ColHit_t hit;
            if (!world->SweepSphere(Scale(v, 2.0f * s), &hit, filter, &swept)) {
                *movement = Add(a, Scale(v, s));
                leftEarly = true;
                break;
            }
            const float dist = Length(Sub(Xyz(swept.centre), Xyz(hit.contact.point))) - swept.radius;
            // Written as a negation so that NaN, like infinity, counts as no usable hit.
            if (!(dist < FLT_MAX) || dist > limit) {
                *movement = Add(a, Scale(v, s));
                leftEarly = true;
                break;
            }
            if (contact != nullptr && hit.owner != nullptr) *contact = hit;
            const ColSurface_t* surface = hit.object->GetSurface(surfaceKind);
            const Vec4_t n = Xyz(hit.contact.normal);
            const float cosA = -Dot(n, d);
            // Motion along or away from the surface is not blocked. Leaving here also keeps the
            // division by cosA below from meeting zero or a negative value.
            if (cosA < kMinCosine) {
                *movement = Add(a, Scale(v, s));
                leftEarly = true;
                break;
            }
            // Backs off along the path so that the gap across the surface is kSkin: at cosA 0.5
            // that takes 0.005 / 0.5 = 0.01.
            const float t = dist - kSkin / cosA;
            float f = t < 0.0f ? 0.0f : t / length;
            a = Add(a, Scale(v, f));
            // Too head-on for this surface: all progress is dropped, yet the push-out below still
            // runs.
            if (cosA >= surface->cosInner) {
                a = Dir(0, 0, 0);
                *movement = a;
                result = false;
                refused = true;
                break;
            }
            if (cosA >= surface->cosOuter) {
                // u rises from 0 at cosOuter towards 1 at cosInner: limits of 0.5 and 0.9 with
                // cosA 0.7 give 0.5. The divisor is positive, as cosA is below cosInner here.
                const float u = (cosA - surface->cosOuter) / (surface->cosInner - surface->cosOuter);
                const float h = 1.0f - u * surface->frictionHr;
                const float w = 1.0f - u * surface->frictionVr;
                const Vec4_t e = Scale(v, 1.0f / Length(v));
                f *= h * e.x + w * e.y + h * e.z;
            }
            s -= f;
            // The direction projected onto the contact plane, kept unnormalised.
            d = Cross(n, Cross(d, n));
            // d has become shorter, so the next pass covers less: from a unit d, cosA 0.6 leaves a
            // length of 0.8.
            --remaining;
            if (s <= kMinScale) break;
        }
        // Using up the last iteration gives no movement, even if that pass finished the motion,
        // while the result stays true.
        if (!leftEarly && !refused) *movement = remaining > 0 ? a : Dir(0, 0, 0);
    } else {
        *movement = a;
    }
    if (pushIterations <= 0) return result;
    BoundSphere_t out{Add(start, *movement), sphere->radius * radiusScale - kPushRadiusChange};
    out.centre.w = sphere->centre.w;
    bool pushed = false;
    if (!PushOut(world, filter, &out, pushIterations, &pushed)) {
        *movement = Dir(0, 0, 0);
        return false;
    }
    *movement = Sub(Xyz(out.centre), start);
    return result;
}

bool SceneResolveSphereOverlap(const BoundSphere_t* sphere, const ColFilter_t* filter, float radiusScale, Vec4_t* push,
                               std::int32_t iterations, Vec4_t offset) {
    if (sphere == nullptr) return false;
    auto* world = static_cast<ColWorld_c*>(g_currentColWorld);
    const Vec4_t start = Add(Xyz(sphere->centre), Xyz(offset));
    BoundSphere_t moved{Add(sphere->centre, Xyz(offset)), sphere->radius * radiusScale + kPushRadiusChange};
    bool pushed = false;
    Vec4_t total = Dir(0, 0, 0);
    if (world != nullptr && iterations > 0 && PushOut(world, filter, &moved, iterations, &pushed))
        total = Sub(Xyz(moved.centre), start);
    if (push != nullptr) *push = total;
    // True means at least one push was made, even if overlaps remained and the total is zero. A
    // null sphere returns earlier and leaves *push unwritten.
    return pushed;
}
