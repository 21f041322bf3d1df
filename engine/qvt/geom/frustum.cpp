#include "engine/qvt/geom/frustum.h"

#include "engine/qvt/geom/matrix.h"
#include "engine/qvt/geom/overlap.h"
#include "engine/qvt/geom/queries.h"
#include "engine/qvt/geom/vec.h"

#include <cfloat>
#include <cmath>

using namespace geom;

namespace {

inline float PlaneValue(const Plane_t& p, float x, float y, float z) { return p.a * x + p.b * y + p.c * z + p.d; }

// Clip-space point carried back through the inverse and divided by w.
Vec4_t Unproject(const D3DXMATRIX* inverse, float x, float y, float z) {
    const Vec4_t r = Vec4_TransformPoint(Vec4_t{x, y, z, 1.0f}, inverse);
    return Scale(r, 1.0f / r.w);
}

Vec4_t CornerPoint(const float (&c)[3]) { return Vec4_t{c[0], c[1], c[2], 1.0f}; }

}  // namespace

Frustum_t::Frustum_t() : count(0), sphereValid(0) { BoundSphere_Reset(&sphere); }

void Frustum_t::ComputeCorners() {
    MatrixInverse(&inverse, &viewProj);
    for (int k = 0; k < 8; ++k) {
        const Vec4_t p = Unproject(&inverse, (k & 1) ? 1.0f : -1.0f, (k & 2) ? 1.0f : -1.0f, (k & 4) ? 1.0f : 0.0f);
        corners[k][0] = p.x;
        corners[k][1] = p.y;
        corners[k][2] = p.z;
    }
    BoundingBox_SetEmpty(&box);
    for (const auto& c : corners) BoundingBox_AddPoint(&box, c[0], c[1], c[2]);
}

void Frustum_t::BuildPlanes() {
    static const int kPlaneCorners[6][3] = {{0, 1, 2}, {6, 7, 5}, {2, 6, 4}, {7, 3, 5}, {2, 3, 6}, {1, 0, 4}};
    for (int i = 0; i < 6; ++i) {
        const float* p1 = corners[kPlaneCorners[i][0]];
        const float* p2 = corners[kPlaneCorners[i][1]];
        const float* p3 = corners[kPlaneCorners[i][2]];
        const platform::D3DXVECTOR3 v1{p1[0], p1[1], p1[2]}, v2{p2[0], p2[1], p2[2]}, v3{p3[0], p3[1], p3[2]};
        platform::D3DXPLANE plane;
        platform::D3DXPlaneFromPoints(&plane, &v1, &v2, &v3);
        planes[i] = Plane_t{plane.a, plane.b, plane.c, plane.d};
    }
    count = 6;
}

void Frustum_t::ComputeSphere() {
    sphere.centre = Unproject(&inverse, 0.0f, 0.0f, 0.5f);
    sphere.radius = Length(Sub(CornerPoint(corners[7]), sphere.centre));
    sphereValid = 1;
}

Frustum_t* Frustum_t::FromMatrix(const D3DXMATRIX* m) {
    BoundSphere_Reset(&sphere);
    viewProj = *m;
    ComputeCorners();
    BuildPlanes();
    ComputeSphere();
    return this;
}

Frustum_t* Frustum_t::FromMatrixDepth(const D3DXMATRIX* m, float depth) {
    BoundSphere_Reset(&sphere);
    viewProj = *m;
    ComputeCorners();
    for (int i = 0; i < 4; ++i) {
        const Vec4_t near_corner = CornerPoint(corners[i]);
        const Vec4_t edge = Unit(Sub(CornerPoint(corners[i + 4]), near_corner));
        const Vec4_t far_corner = Add(near_corner, Scale(edge, depth));
        corners[i + 4][0] = far_corner.x;
        corners[i + 4][1] = far_corner.y;
        corners[i + 4][2] = far_corner.z;
    }
    BuildPlanes();
    return this;
}

bool Frustum_t::SphereOutside(const BoundSphere_t* s, const Frustum_t* volume) {
    const Vec4_t& c = s->centre;
    for (int i = 0; i < volume->count; ++i)
        if (PlaneValue(volume->planes[i], c.x, c.y, c.z) + s->radius < 0.0f) return true;
    return false;
}

std::int32_t Frustum_t::ClassifySphere(const BoundSphere_t* s, const Frustum_t* volume) {
    const Vec4_t& c = s->centre;
    for (int i = 0; i < volume->count; ++i) {
        const float dist = PlaneValue(volume->planes[i], c.x, c.y, c.z);
        if (dist + s->radius < 0.0f) return 0;
        if (std::fabs(dist) < s->radius) return 2;
    }
    return 1;
}

std::int32_t Frustum_t::ClassifyBox(const BoundingBox_t* b, const Frustum_t* volume) {
    Vec4_t corner[8];
    for (int k = 0; k < 8; ++k)
        corner[k] = Vec4_t{(k & 1) ? b->max.x : b->min.x, (k & 2) ? b->max.y : b->min.y,
                           (k & 4) ? b->max.z : b->min.z, 1.0f};
    int total = 0;
    for (int i = 0; i < volume->count; ++i) {
        const Plane_t& p = volume->planes[i];
        int behind = 0;
        for (const Vec4_t& q : corner)
            if (PlaneValue(p, q.x, q.y, q.z) < 0.0f) ++behind;
        if (behind == 8) return 0;
        total += behind;
    }
    if (total == 0) return 1;

    // A box near a side edge of the volume can lie outside it without lying
    // behind any single face plane. Try the planes through each side edge
    // (near corner k to far corner k) parallel to a box axis: one with the
    // whole volume on its front and the whole box behind it separates them.
    // (Planes through the near-face centre instead of the edge would cut off
    // a sliver of the volume along the edge and cull boxes seen there.)
    static const Vec4_t kAxes[3] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    Vec4_t vc[8];
    for (int k = 0; k < 8; ++k) vc[k] = CornerPoint(volume->corners[k]);
    for (int k = 0; k < 4; ++k) {
        const Vec4_t& near_corner = vc[k];
        const Vec4_t edge = Sub(vc[k + 4], near_corner);
        for (const Vec4_t& axis : kAxes) {
            Vec4_t n = Cross(edge, axis);
            float d = -Dot(n, near_corner);
            // Orient by the volume corner farthest from the plane.
            float extreme = 0.0f;
            for (int j = 0; j < 8; ++j) {
                if (j == k || j == k + 4) continue;
                const float v = Dot(n, vc[j]) + d;
                if (std::fabs(v) > std::fabs(extreme)) extreme = v;
            }
            if (extreme == 0.0f) continue;
            if (extreme < 0.0f) {
                n = Scale(n, -1.0f);
                d = -d;
            }
            bool separates = true;
            for (int j = 0; j < 8 && separates; ++j)
                if (j != k && j != k + 4 && Dot(n, vc[j]) + d < 0.0f) separates = false;
            for (int j = 0; j < 8 && separates; ++j)
                if (Dot(n, corner[j]) + d > 0.0f) separates = false;
            if (separates) return 0;
        }
    }
    return 2;
}

bool Frustum_t::IntersectsBounds(Contact_t* out, const BoundSphere_t* s, const BoundingBox_t* b) {
    const Vec4_t& c = s->centre;
    const float r = s->radius;
    if (c.x - r > b->max.x || c.y - r > b->max.y || c.z - r > b->max.z || b->min.x > c.x + r ||
        b->min.y > c.y + r || b->min.z > c.z + r)
        return false;
    if (BoundingBox_NearestFaceContact(out, b, c)) return true;

    // Faces in the order min x, min z, min y, max y, max x, max z. Each face
    // names its axis, whether it is the max face, and the two axes of its
    // rectangle.
    struct Face {
        int axis;
        bool max;
        int u, v;
    };
    static const Face kFaces[6] = {{0, false, 1, 2}, {2, false, 0, 1}, {1, false, 0, 2},
                                   {1, true, 0, 2},  {0, true, 1, 2},  {2, true, 0, 1}};
    for (const Face& f : kFaces) {
        const float bound = f.max ? Get(b->max, f.axis) : Get(b->min, f.axis);
        const float d = f.max ? Get(c, f.axis) - bound : bound - Get(c, f.axis);
        if (!(d >= 0.0f && d <= r)) continue;
        const float circle[3] = {Get(c, f.u), Get(c, f.v), std::sqrt(r * r - d * d)};
        const float rect[4] = {Get(b->min, f.u), Get(b->min, f.v), Get(b->max, f.u), Get(b->max, f.v)};
        float q[2];
        if (!Circle2D_RectContact(q, circle, rect)) continue;
        Vec4_t point{0.0f, 0.0f, 0.0f, 1.0f};
        Set(point, f.axis, bound);
        Set(point, f.u, q[0]);
        Set(point, f.v, q[1]);
        out->point = point;
        out->normal = Unit(Sub(c, point));
        return true;
    }
    return false;
}
