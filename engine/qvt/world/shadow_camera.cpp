/*
 * Fills the camera record that renders a shadow map for one view and, on request, the matrix that
 * takes world points to lookup coordinates. A perspective view is handled in its own projected
 * space: the light becomes a point there, and a light frustum is wrapped round the visible tiles.
 * Orthographic views go to the second function, which fits a box along the light direction. Both
 * publish the parameters, build the caster volume and set the shadow mode. Matrices use row
 * vectors, so the left factor of a product applies first.
 */
#include "engine/qvt/world/shadow_camera.h"

#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/geom/bound_cone.h"
#include "engine/qvt/geom/frustum.h"
#include "engine/qvt/geom/matrix.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/screen.h"
#include "engine/qvt/scene/scene_module.h"
#include "engine/qvt/scene/scene_world.h"
#include "engine/qvt/world/shadow_fit.h"
#include "engine/qvt/world/shadow_volume.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

using platform::D3DXVECTOR3;

namespace {

D3DXMATRIX CamMul(const D3DXMATRIX& a, const D3DXMATRIX& b) {
    D3DXMATRIX out;
    MatrixMultiply(&out, &a, &b);
    return out;
}

// Rows (0.5, 0, 0, 0), (0, -0.5, 0, 0), (0, 0, s, 0), (ox, oy, oz, 1).
D3DXMATRIX CamTextureBias(float ox, float oy, float oz, float s) {
    D3DXMATRIX t;
    platform::D3DXMatrixIdentity(&t);
    t._11 = 0.5f;
    t._22 = -0.5f;
    t._33 = s;
    t._41 = ox;
    t._42 = oy;
    t._43 = oz;
    return t;
}

// A map size of zero gives no offset instead of a division by zero; half a texel of 1024 is about
// 0.0005.
float CamTexel(float texels) {
    const std::int32_t size = ScreenGetShadowMapSize();
    return size > 0 ? texels / static_cast<float>(size) : 0.0f;
}

std::vector<BoundConePoint_t>& CamConeScratch() {
    static std::vector<BoundConePoint_t> points;
    return points;
}

}  // namespace

void DevirShadowCameraSetup(const DevirShadowParams_t* params, const SceneCameraInfo_t* view,
                            SceneCameraInfo_t* shadow, float* texMatrix) {
    // _34 carries view depth into w: 1 in a left-handed perspective matrix, 0 in an orthographic
    // one, where a direction keeps w = 0 and has no point to project to.
    if (std::fabs(view->projection._34) < 0.001f) {
        DevirShadowCameraSetupOrtho(params, view, shadow, texMatrix);
        return;
    }
    ShadowCurrentParams() = params;
    ShadowFit_t fit;
    ShadowFitView(*params, *view, &fit);
    ShadowBuildCasterVolume(fit.points, 10, &view->volume, shadow, nullptr, nullptr);

    const float n = fit.nearDist, f = fit.farDist;
    D3DXMATRIX pushed = view->projection;
    // The fitted depth range: n maps to 0 and f to 1 (n = 1, f = 101 gives 1.01 and -1.01). This
    // matrix serves to clip the tile boxes below, not to render.
    pushed._33 = f / (f - n);
    pushed._43 = -n * f / (f - n);
    Frustum_t pushedVolume;
    const D3DXMATRIX pushedViewProj = CamMul(view->view, pushed);
    pushedVolume.FromMatrix(&pushedViewProj);

    // Slide back along the view axis, the more the steeper the view.
    const float t = std::clamp((std::fabs(fit.forward.y) - 0.5f) / 0.3f, 0.0f, 1.0f);
    // Runs from 0.1 for level views to 0.6 for steep ones: forward.y = -0.65 gives t = 0.5 and k =
    // 0.35, so a range of 100 slides by 35.
    const float k = 0.50000002f * t + 0.1f;
    const float delta = k * (f - n);
    // Makes up for the slide: at the far plane, now f + delta away, the view covers the same width
    // as before, and nearer parts, which shrink, stay inside.
    const float s = 1.0f + delta / f;
    D3DXMATRIX proj = view->projection;
    proj._11 *= s;
    proj._22 *= s;
    proj._33 = (f + delta) / (f - n);
    proj._43 = -(n + delta) * proj._33;
    D3DXMATRIX slid = view->view;
    slid._43 += delta;
    const D3DXMATRIX vpv = CamMul(slid, proj);

    // w = 0 marks a direction. The projection gives it a finite position, the vanishing point of
    // the light's rays, which acts as a point light from here on.
    Vec4_t light = ShadowTransform(Vec4_t{-fit.lq.x, -fit.lq.y, -fit.lq.z, 0.0f}, vpv);
    // A light square to the view axis has w near 0, and its point would run off to infinity. The
    // floor keeps the division finite and a nonzero w its sign, which picks the case below.
    if (std::fabs(light.w) < 0.01f) light.w = light.w > 0.0f ? 0.01f : -0.01f;
    const Vec4_t lp{light.x / light.w, light.y / light.w, light.z / light.w, 1.0f};
    const bool behind = light.w < 0.0f;
    FXSetShadowMode(behind ? 2 : 1);

    Vec3Array& focus = ShadowFocusPoints();
    if (focus.capacity <= 0) focus.Reserve(1024);
    focus.count = 0;
    D3DXMATRIX identity;
    platform::D3DXMatrixIdentity(&identity);
    for (std::int32_t i = 0; i < view->tileCount; ++i)
        ShadowAddBoxFrustumPoints(&focus, &view->tiles[i]->bounds, &identity, &pushedVolume);
    for (std::int32_t i = 0; i < focus.count; ++i) focus.Set(i, ShadowTransformPoint(focus.Get(i), vpv));

    D3DXMATRIX lightView, lightProj;
    const D3DXVECTOR3 eye{lp.x, lp.y, lp.z};
    if (focus.count > 0) {
        std::vector<BoundConePoint_t>& scratch = CamConeScratch();
        scratch.resize(static_cast<std::size_t>(focus.count));
        // Copied byte for byte, so BoundConePoint_t must keep the size and layout of an element of
        // focus.data.
        std::memcpy(scratch.data(), focus.data, static_cast<std::size_t>(focus.count) * sizeof(BoundConePoint_t));
        BoundConePointList_t list{focus.count, scratch.data(), focus.count};
        const float apex[3] = {lp.x, lp.y, lp.z};
        BoundCone_t cone;
        BoundCone_FromPoints(&cone, apex, &list);
        double dir[3];
        BoundCone_GetDirection(&cone, dir);
        const Vec4_t a{static_cast<float>(dir[0]), static_cast<float>(dir[1]), static_cast<float>(dir[2]), 0.0f};
        const float theta = static_cast<float>(BoundCone_GetAngle(&cone));
        float m = FLT_MAX;
        for (std::int32_t i = 0; i < focus.count; ++i) {
            const Vec4_t p = focus.Get(i);
            m = std::min(m, (p.x - lp.x) * a.x + (p.y - lp.y) * a.y + (p.z - lp.z) * a.z);
        }
        if (m <= 0.02f) m = 0.02f;
        const D3DXVECTOR3 at{lp.x + a.x, lp.y + a.y, lp.z + a.z};
        // Up along z unless the axis itself runs along z.
        const D3DXVECTOR3 up = std::fabs(a.z) > 0.9999f ? D3DXVECTOR3{0.0f, 1.0f, 0.0f} : D3DXVECTOR3{0.0f, 0.0f, 1.0f};
        platform::D3DXMatrixLookAtLH(&lightView, &eye, &at, &up);
        // Planes of opposite sign let depth run through infinity. With m = 3 the usual case gives
        // 0.75 - 0.75 / z: z = 3 lands on 0.5, infinity on 0.75. With the light behind it is 0.75
        // + 0.75 / z: z = 3 lands on 1 and farther points get smaller depths, which reverses the
        // order.
        if (behind)
            platform::D3DXMatrixPerspectiveFovLH(&lightProj, theta, 1.0f, -m / 3.0f, m);
        else
            platform::D3DXMatrixPerspectiveFovLH(&lightProj, theta, 1.0f, m / 3.0f, -m);

        const D3DXMATRIX lvp = CamMul(lightView, lightProj);
        float minX = 1.0f, minY = 1.0f, maxX = -1.0f, maxY = -1.0f;
        for (std::int32_t i = 0; i < focus.count; ++i) {
            const Vec4_t q = ShadowTransformPoint(focus.Get(i), lvp);
            minX = std::min(minX, q.x);
            maxX = std::max(maxX, q.x);
            minY = std::min(minY, q.y);
            maxY = std::max(maxY, q.y);
        }
        D3DXMATRIX crop;
        platform::D3DXMatrixIdentity(&crop);
        if (std::max(std::fabs(minX), std::fabs(maxX)) > 0.01f && maxX > minX) {
            // Stretches the used range over the whole map: minX = -0.5 and maxX = 0 give scale 4
            // and offset 1, so -0.5 goes to -1 and 0 to 1. A range without width keeps the
            // identity.
            crop._11 = 2.0f / (maxX - minX);
            crop._41 = -1.0f - 2.0f * minX / (maxX - minX);
        }
        if (std::max(std::fabs(minY), std::fabs(maxY)) > 0.01f && maxY > minY) {
            crop._22 = 2.0f / (maxY - minY);
            crop._42 = -1.0f - 2.0f * minY / (maxY - minY);
        }
        lightProj = CamMul(lightProj, crop);
    } else {
        const D3DXVECTOR3 at{lp.x, lp.y, lp.z + 1.0f};
        const D3DXVECTOR3 up{0.0f, 1.0f, 0.0f};
        platform::D3DXMatrixLookAtLH(&lightView, &eye, &at, &up);
        platform::D3DXMatrixPerspectiveFovLH(&lightProj, 1.0471976f, 1.0f, kShadowEmptyNear, kShadowEmptyFar);
    }

    shadow->view = slid;
    // The light's steps go into the projection, so the view stays a plain camera transform and
    // viewProj holds the whole chain.
    shadow->projection = CamMul(CamMul(proj, lightView), lightProj);
    shadow->viewProj = CamMul(shadow->view, shadow->projection);

    float depth = fit.hMax - fit.hMin;
    if (!(depth > 0.0f)) depth = 1.0f;
    // A linear depth along the light, which replaces the projected z in the lookup. With hMin = 2
    // and hMax = 12, a point whose dot product with -lq is 12 gives 0, and one at 2 gives 1.
    Vec4_t plane{fit.lq.x / depth, fit.lq.y / depth, fit.lq.z / depth, fit.hMax / depth};
    if (texMatrix != nullptr) {
        D3DXMATRIX x = shadow->viewProj;
        x._13 = plane.x;
        x._23 = plane.y;
        x._33 = plane.z;
        x._43 = plane.w;
        const D3DXMATRIX tex = CamMul(
            x, CamTextureBias(0.5f + CamTexel(0.5f), 0.5f + CamTexel(1.5f), 0.0f, static_cast<float>(RenderDepthScale())));
        std::memcpy(texMatrix, tex.f, sizeof tex.f);
    }
    // Added after the texture matrix has taken the plane, so lightZ alone carries the offset;
    // adding it earlier would shift both alike and close the gap between them.
    plane.w += 0.003f;
    shadow->lightZ = plane;
}

void DevirShadowCameraSetupOrtho(const DevirShadowParams_t* params, const SceneCameraInfo_t* view,
                                 SceneCameraInfo_t* shadow, float* texMatrix) {
    ShadowCurrentParams() = params;
    const D3DXMATRIX viewProj = CamMul(view->view, view->projection);
    D3DXMATRIX inverse;
    MatrixInverse(&inverse, &viewProj);
    // Corner i on the near plane and i + 4 on the far plane share an edge, which the ground cut
    // below relies on.
    static const float kCorners[8][3] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0},
                                         {-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}};
    Vec4_t corners[8];
    for (int i = 0; i < 8; ++i) corners[i] = ShadowTransformPoint(Vec4_t{kCorners[i][0], kCorners[i][1], kCorners[i][2], 1.0f}, inverse);

    float ground = FLT_MAX;
    for (std::int32_t i = 0; i < view->tileCount; ++i) {
        BoundingBox_t cb;
        ShadowTileClassBounds(&cb, view->tiles[i], params->uLandObjectClassMask);
        ground = std::min(ground, cb.min.y);
    }
    if (ground != FLT_MAX)
        for (int i = 0; i < 4; ++i) {
            const Vec4_t& nearC = corners[i];
            const Vec4_t d{corners[i + 4].x - nearC.x, corners[i + 4].y - nearC.y, corners[i + 4].z - nearC.z,
                           corners[i + 4].w - nearC.w};
            if (!(d.y < -1.0f)) continue;
            // Pulls a far corner up to the lowest ground: near y 50, far y -50 and ground 0 give t
            // = 0.5, halving the edge. The limit of 1 keeps an edge from growing.
            const float t = std::min((ground - nearC.y) / d.y, 1.0f);
            corners[i + 4] = Vec4_t{nearC.x + t * d.x, nearC.y + t * d.y, nearC.z + t * d.z, nearC.w + t * d.w};
        }

    Hull2D_t hull;
    D3DXMATRIX basis;
    ShadowBuildCasterVolume(corners, 8, &view->volume, shadow, &hull, &basis);

    // The hull edge whose direction gives the smallest enclosing rectangle.
    std::int32_t bestEdge = -1;
    float bestArea = FLT_MAX;
    for (std::int32_t i = 0; i + 1 < hull.count; ++i) {
        float dx = hull.points[i + 1].x - hull.points[i].x, dy = hull.points[i + 1].y - hull.points[i].y;
        const float len = std::sqrt(dx * dx + dy * dy);
        if (len == 0.0f) continue;
        dx /= len;
        dy /= len;
        float x0 = FLT_MAX, x1 = -FLT_MAX, y0 = FLT_MAX, y1 = -FLT_MAX;
        for (std::int32_t j = 0; j < hull.count; ++j) {
            const Vec4_t& p = hull.points[j];
            // Coordinates along the edge and across it. The smallest rectangle round a convex hull
            // has a side on one of its edges, so trying edge directions is enough.
            const float rx = p.x * dx + p.y * dy, ry = -p.x * dy + p.y * dx;
            x0 = std::min(x0, rx);
            x1 = std::max(x1, rx);
            y0 = std::min(y0, ry);
            y1 = std::max(y1, ry);
        }
        const float area = (x1 - x0) * (y1 - y0);
        if (area < bestArea) {
            bestArea = area;
            bestEdge = i;
        }
    }
    const Vec4_t lq = ShadowQuantizeDirection(params->vLightDir);
    D3DXVECTOR3 up{0.0f, 1.0f, 0.0f};
    if (bestEdge >= 0) {
        const Vec4_t e{hull.points[bestEdge + 1].x - hull.points[bestEdge].x,
                       hull.points[bestEdge + 1].y - hull.points[bestEdge].y, 0.0f, 1.0f};
        // The basis takes the best edge from the hull's plane to world space. As the up vector it
        // lines the map's sides up with the rectangle; without an edge, up stays y.
        const Vec4_t u = ShadowTransformPoint(e, basis);
        const float len = std::sqrt(u.x * u.x + u.y * u.y + u.z * u.z);
        if (len > 0.0f) up = D3DXVECTOR3{u.x / len, u.y / len, u.z / len};
    }
    const D3DXVECTOR3 origin{0.0f, 0.0f, 0.0f}, at{lq.x, lq.y, lq.z};
    D3DXMATRIX lightView;
    platform::D3DXMatrixLookAtLH(&lightView, &origin, &at, &up);
    BoundingBox_t box;
    BoundingBox_SetEmpty(&box);
    for (const Vec4_t& c : corners) {
        const Vec4_t p = ShadowTransformPoint(c, lightView);
        BoundingBox_AddPoint(&box, p.x, p.y, p.z);
    }
    D3DXMATRIX ortho;
    // The near plane moves 30 units toward the light to take in casters outside the fitted box: z
    // from 5 to 45 gives planes at -25 and 45.
    platform::D3DXMatrixOrthoOffCenterLH(&ortho, box.min.x, box.max.x, box.min.y, box.max.y, box.min.z - 30.0f,
                                         box.max.z);
    shadow->view = lightView;
    shadow->projection = ortho;
    shadow->viewProj = CamMul(lightView, ortho);
    if (texMatrix != nullptr) {
        const float s = static_cast<float>(RenderDepthScale());
        // On this path the offset sits in the texture matrix: the lookup depth becomes (z - 0.003)
        // * s.
        const D3DXMATRIX tex =
            CamMul(shadow->viewProj, CamTextureBias(0.5f + CamTexel(0.5f), 0.5f + CamTexel(0.5f), -0.003f * s, s));
        std::memcpy(texMatrix, tex.f, sizeof tex.f);
    }
    FXSetShadowMode(1);
}
