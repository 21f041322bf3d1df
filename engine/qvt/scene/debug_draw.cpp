/*
 * Draws boxes, spheres, cylinders, cones, planes, paths and collision meshes as lines or flat
 * triangles. A function works out its points, opens a batch with DrawBegin, sets the colour, sends
 * the vertices and closes with DrawEnd; batches are not nested, so a shape made of other shapes
 * calls them outside its own batch. Cylinders and the wire sphere send local points under a world
 * matrix and reset the world transform afterwards, which discards a matrix set by the caller. The
 * other shapes send points as they were computed or given.
 */
#include "engine/qvt/scene/debug_draw.h"

#include "engine/qvt/geom/colmesh.h"
#include "engine/qvt/geom/matrix.h"
#include "engine/qvt/geom/vec.h"
#include "engine/qvt/kernel/sine_table.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/scene/mesh_instance.h"

#include <cmath>
#include <cstring>

using platform::D3DXMATRIX;
using namespace geom;

namespace {

constexpr float kPi = 3.14159265358979323846f;

void debugVertex(const Vec4_t& v) { DrawVertex3f(v.x, v.y, v.z); }

void debugLine(const Vec4_t& a, const Vec4_t& b) {
    debugVertex(a);
    debugVertex(b);
}

D3DXMATRIX debugIdentity() {
    D3DXMATRIX m;
    platform::D3DXMatrixIdentity(&m);
    return m;
}

void debugResetWorld() { DrawSetTransform(platform::D3DTS_WORLD, nullptr); }

// A point of a ring in a frame: radius a along x (times cos), b along y
// (times sin), at height h along z.
Vec4_t debugRing(float x, float y, float h) { return {x, y, h, 1.0f}; }

// The cylinder frame of an axis from `base`: rows unit(w × z), w, z, base.
D3DXMATRIX debugCylinderFrame(const Vec4_t& base, const Vec4_t& axis) {
    // For a z with a horizontal part, w = (z.z, 0, -z.x) is level and at right angles to z. For a
    // vertical axis that vector shrinks to nothing and has no direction, so w stays the x axis.
    // Axis (0, 5, 0) gives z = (0, 1, 0), w = (1, 0, 0) and x = (0, 0, 1).
    const Vec4_t z = Unit(axis);
    Vec4_t w{1.0f, 0.0f, 0.0f, 0.0f};
    if (z.x * z.x + z.z * z.z >= 1.1920929e-7f) w = Unit(Vec4_t{z.z, 0.0f, -z.x, 0.0f});
    const Vec4_t x = Unit(Cross(w, z));
    D3DXMATRIX frame;
    // D3DX transforms row vectors, so the first three rows carry local x, y and z and the fourth
    // is the move to the base. The axis's length is not in the frame; callers pass it as the
    // height.
    const float rows[4][4] = {{x.x, x.y, x.z, 0.0f}, {w.x, w.y, w.z, 0.0f}, {z.x, z.y, z.z, 0.0f},
                              {base.x, base.y, base.z, 1.0f}};
    std::memcpy(&frame, rows, sizeof rows);
    const D3DXMATRIX identity = debugIdentity();
    MatrixMultiplyInPlace(&frame, &identity);
    return frame;
}

// Rounds i = 0..n of bottom, top and side lines of a ring of radii (a, b).
void debugCylinderRounds(float a, float b, float height, std::uint32_t n, float step) {
    // The loop includes n, so the last round lies on the first: with n = 8 and a step of π/4,
    // round 8 starts at 2π and covers round 0. A round sends 6 vertices, 54 in this example.
    for (std::uint32_t i = 0; i <= n; ++i) {
        const float t0 = static_cast<float>(i) * step;
        const float t1 = static_cast<float>(i + 1) * step;
        const Vec4_t p0 = debugRing(a * std::cos(t0), b * std::sin(t0), 0.0f);
        const Vec4_t p1 = debugRing(a * std::cos(t1), b * std::sin(t1), 0.0f);
        debugLine(p0, p1);
        debugLine(debugRing(p0.x, p0.y, height), debugRing(p1.x, p1.y, height));
        debugLine(p1, debugRing(p1.x, p1.y, height));
    }
}

void debugEdges(const Vec4_t* corners, const int (*edges)[2], int count) {
    for (int i = 0; i < count; ++i) debugLine(corners[edges[i][0]], corners[edges[i][1]]);
}

// Every triangle of the masked parts, through `emit`.
template <typename Emit>
void debugEachMaskedTriangle(const ColMesh_t* mesh, std::uint32_t mask, Emit emit) {
    // Bit s of the mask selects slot s, and a selected slot may still be empty. The mesh itself is
    // not tested here, so callers return on null first.
    for (int slot = 0; slot < kColMeshSlots; ++slot) {
        if ((mask & (1u << slot)) == 0) continue;
        const ColMeshPart_t* part = mesh->parts[slot];
        if (part == nullptr) continue;
        for (std::int32_t i = 0; i < part->triangleCount; ++i) {
            const ColMeshTri_t& t = part->triangles[i];
            const ColMeshVertex_t c[3] = {part->Corner(t, 0), part->Corner(t, 1), part->Corner(t, 2)};
            emit(slot, i, c);
        }
    }
}

void debugColVertex(const ColMeshVertex_t& v) { DrawVertex3f(v.x, v.y, v.z); }

void debugFlatStates() {
    DrawSetCullMode(platform::D3DCULL_NONE);
    DrawSetCombiner(0);
}

}  // namespace

void DebugDrawBox(const BoundingBox_t* box, std::uint32_t colour) { DebugDrawBoxRotY(box, colour, 0.0f); }

void DebugDrawBoxRotY(const BoundingBox_t* box, std::uint32_t colour, float angle) {
    const Vec4_t centre = Scale(Add(box->min, box->max), 0.5f);
    D3DXMATRIX turn;
    platform::D3DXMatrixRotationY(&turn, angle);
    Vec4_t corners[8];
    for (int k = 0; k < 8; ++k) {
        // Bits 0, 1 and 2 of k choose max over min for x, y and z: corner 5 is (max.x, min.y,
        // max.z). Subtracting the centre first makes the turn, which is about the origin, act
        // about the box's centre; the centre is added back below.
        const platform::D3DXVECTOR3 local{((k & 1) ? box->max.x : box->min.x) - centre.x,
                                          ((k & 2) ? box->max.y : box->min.y) - centre.y,
                                          ((k & 4) ? box->max.z : box->min.z) - centre.z};
        platform::D3DXVECTOR3 turned;
        platform::D3DXVec3TransformCoord(&turned, &local, &turn);
        corners[k] = {turned.x + centre.x, turned.y + centre.y, turned.z + centre.z, 1.0f};
    }
    // Two corners share an edge when their numbers differ in one bit: four pairs along x, four
    // along y, then four along z.
    static const int edges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                     {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    DrawBegin(platform::D3DPT_LINELIST);
    DrawSetColor(colour);
    debugEdges(corners, edges, 12);
    DrawEnd();
}

void DebugDrawSphere(const BoundSphere_t* sphere, std::uint32_t colour) {
    const Vec4_t& c = sphere->centre;
    const float r = sphere->radius;
    DrawBegin(platform::D3DPT_LINELIST);
    DrawSetColor(colour);
    // The planes xy, xz and yz: which two axes the circle spans.
    static const int planes[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (const auto& plane : planes) {
        for (std::int32_t step = 0; step < 16; ++step) {
            // Both ends start as the centre, so the axis that is not in the plane keeps the
            // centre's value.
            Vec4_t a = c, b = c;
            // The sine table takes 0x10000 units a turn, so 16 steps of 0x1000 close the circle;
            // step 4 starts at 0x4000, a quarter turn, where cos is 0 and sin is 1.
            const std::int32_t angle0 = step * 0x1000, angle1 = (step + 1) * 0x1000;
            Set(a, plane[0], Get(c, plane[0]) + r * SinTableCos(angle0));
            Set(a, plane[1], Get(c, plane[1]) + r * SinTableSin(angle0));
            Set(b, plane[0], Get(c, plane[0]) + r * SinTableCos(angle1));
            Set(b, plane[1], Get(c, plane[1]) + r * SinTableSin(angle1));
            debugLine(a, b);
        }
    }
    for (int axis = 0; axis < 3; ++axis) {
        Vec4_t a = c, b = c;
        Set(a, axis, Get(c, axis) - r);
        Set(b, axis, Get(c, axis) + r);
        debugLine(a, b);
    }
    DrawEnd();
}

void DebugDrawSphereAt(const Vec4_t* centre, float radius, std::uint32_t colour) {
    const BoundSphere_t sphere{*centre, radius};
    DebugDrawSphere(&sphere, colour);
}

void DebugDrawLine(const Vec4_t* a, const Vec4_t* b, std::uint32_t colour) {
    DrawBegin(platform::D3DPT_LINELIST);
    DrawSetColor(colour);
    debugLine(*a, *b);
    DrawEnd();
}

void DebugDrawPoint(const Vec4_t* p, std::uint32_t colour) {
    DrawBegin(platform::D3DPT_POINTLIST);
    DrawSetColor(colour);
    debugVertex(*p);
    DrawEnd();
}

void DebugDrawRay(const Ray_t* ray, std::uint32_t colour1, std::uint32_t colour2, const Vec4_t* p) {
    const Vec4_t end = Add(ray->origin, ray->direction);
    DebugDrawLine(&ray->origin, &end, colour1);
    DebugDrawLine(&end, p, colour2);
}

void DebugDrawCylinder(const Cylinder_t* cylinder, std::uint32_t colour, std::uint32_t segments) {
    debugResetWorld();
    const Vec4_t top = Add(cylinder->base, cylinder->axis);
    DebugDrawLine(&cylinder->base, &top, 0xFFFFFF00u);
    // Returning here keeps 2π / segments from dividing by zero; the axis line is already drawn and
    // the world transform is still reset.
    if (segments == 0) return;
    const D3DXMATRIX frame = debugCylinderFrame(cylinder->base, cylinder->axis);
    DrawSetTransform(platform::D3DTS_WORLD, &frame);
    DrawBegin(platform::D3DPT_LINELIST);
    DrawSetColor(colour);
    // The height is the axis's length because the frame's z row is a unit vector: axis (0, 5, 0)
    // puts the top ring at local z = 5, which the frame carries to base + (0, 5, 0).
    debugCylinderRounds(cylinder->radius, cylinder->radius, Length(cylinder->axis), segments,
                        2.0f * kPi / static_cast<float>(segments));
    DrawEnd();
    debugResetWorld();
}

void DebugDrawEllipticCylinder(const Vec4_t* base, const Vec4_t* axis, float radiusA, float radiusB,
                               std::uint32_t colour, float angle) {
    debugResetWorld();
    const Vec4_t top = Add(*base, *axis);
    DebugDrawLine(base, &top, 0xFFFFFF00u);
    D3DXMATRIX frame = debugCylinderFrame(*base, *axis);
    D3DXMATRIX turn;
    platform::D3DXMatrixRotationY(&turn, angle);
    D3DXMATRIX turned;
    platform::D3DXMatrixMultiply(&turned, &turn, &frame);
    DrawSetTransform(platform::D3DTS_WORLD, &turned);
    DrawBegin(platform::D3DPT_LINELIST);
    DrawSetColor(colour);
    // Points (b cos t, a sin t): the ring's x radius is b, its y radius a.
    debugCylinderRounds(radiusB, radiusA, Length(*axis), 16, kPi / 8.0f);
    DrawEnd();
    debugResetWorld();
}

void DebugDrawTriangleOutline(const Triangle_t* triangle, std::uint32_t colour) {
    DrawBegin(platform::D3DPT_LINELIST);
    DrawSetColor(colour);
    debugLine(triangle->v0, triangle->v1);
    debugLine(triangle->v1, triangle->v2);
    debugLine(triangle->v2, triangle->v0);
    DrawEnd();
}

void DebugDrawTriangle(const Triangle_t* triangle, std::uint32_t colour) {
    DrawBegin(platform::D3DPT_TRIANGLELIST);
    DrawSetColor(colour);
    debugVertex(triangle->v0);
    debugVertex(triangle->v1);
    debugVertex(triangle->v2);
    DrawEnd();
}

void DebugDrawSphereWire(const BoundSphere_t* sphere, std::uint32_t colour) {
    D3DXMATRIX at;
    // The vertices are made about the origin and this matrix moves them to the centre. It replaces
    // a world matrix set by the caller, and the reset at the end does not bring that one back.
    platform::D3DXMatrixTranslation(&at, sphere->centre.x, sphere->centre.y, sphere->centre.z);
    DrawSetTransform(platform::D3DTS_WORLD, &at);
    const float r = sphere->radius;
    auto point = [r](float phi, float lambda) {
        return Vec4_t{r * std::sin(phi) * std::cos(lambda), r * std::cos(phi), r * std::sin(phi) * std::sin(lambda),
                      1.0f};
    };
    const float step = kPi / 8.0f;
    DrawBegin(platform::D3DPT_LINELIST);
    DrawSetColor(colour);
    for (int i = 0; i < 8; ++i) {
        // Round j = 17 covers j = 1 again. A round draws a piece of the band's lower ring, then
        // the meridian up to the upper ring; for i = 0 the upper ring is the top pole, and for i =
        // 7 the lower ring shrinks to the bottom one.
        for (int j = 1; j <= 17; ++j) {
            const Vec4_t from = point(static_cast<float>(i + 1) * step, static_cast<float>(j - 1) * step);
            const Vec4_t to = point(static_cast<float>(i + 1) * step, static_cast<float>(j) * step);
            debugLine(from, to);
            debugLine(to, point(static_cast<float>(i) * step, static_cast<float>(j) * step));
        }
    }
    DrawEnd();
    debugResetWorld();
}

void DebugDrawFlag(const Vec4_t* p, float size, std::uint32_t colour) {
    // The cloth is a triangle on the upper half of the pole, pointing along +x: with size 4 at the
    // origin the top is (0, 4, 0), the tip (2, 3, 0) and the lower joint (0, 2, 0).
    const Vec4_t top{p->x, p->y + size, p->z, 1.0f};
    const Vec4_t tip{p->x + 0.5f * size, p->y + 0.75f * size, p->z, 1.0f};
    const Vec4_t middle{p->x, p->y + 0.5f * size, p->z, 1.0f};
    DrawBegin(platform::D3DPT_LINELIST);
    DrawSetColor(colour);
    debugLine(*p, top);
    debugLine(top, tip);
    debugLine(tip, middle);
    DrawEnd();
}

void DebugDrawCornerBox(const CornerBox_t* corners, std::uint32_t colour) {
    // Corners 0 to 3 go round one face and 4 to 7 round the opposite one, with i joined to i + 4.
    // DebugDrawBoxRotY numbers its corners by bits instead, so the two edge tables cannot be
    // exchanged.
    static const int edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                     {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    DrawBegin(platform::D3DPT_LINELIST);
    DrawSetColor(colour);
    debugEdges(corners->corner, edges, 12);
    DrawEnd();
}

void OrientedBox_GetCorners(const OrientedBox_t* box, Vec4_t out[8]) {
    for (int k = 0; k < 8; ++k) {
        const float s0 = (k & 1) ? box->half[0] : -box->half[0];
        const float s2 = (k & 2) ? box->half[2] : -box->half[2];
        const float s1 = (k & 4) ? box->half[1] : -box->half[1];
        float p[3];
        for (int a = 0; a < 3; ++a)
            p[a] = box->centre[a] + s0 * box->axis[0][a] + s1 * box->axis[1][a] + s2 * box->axis[2][a];
        out[k] = {p[0], p[1], p[2], 1.0f};
    }
}

void DebugDrawOrientedBox(const OrientedBox_t* box, std::uint32_t colour) {
    Vec4_t corners[8];
    OrientedBox_GetCorners(box, corners);
    // These corner numbers count in binary, so going round a side takes the order 0, 1, 3, 2; the
    // order 0, 1, 2, 3 would draw a diagonal from 1 to 2.
    static const int edges[12][2] = {{0, 1}, {1, 3}, {3, 2}, {2, 0}, {4, 5}, {5, 7},
                                     {7, 6}, {6, 4}, {0, 4}, {1, 5}, {3, 7}, {2, 6}};
    DrawBegin(platform::D3DPT_LINELIST);
    DrawSetColor(colour);
    debugEdges(corners, edges, 12);
    DrawEnd();
}

void DebugDrawCornerBoxFaces(const CornerBox_t* corners) {
    static const std::uint32_t faces[6] = {0x40FF00FFu, 0x4000FFFFu, 0x40FFFF00u,
                                           0x40FF0000u, 0x4000FF00u, 0x400000FFu};
    Triangle_t triangles[12];
    CornerBox_GetTriangles(corners, triangles);
    debugFlatStates();
    DrawBegin(platform::D3DPT_TRIANGLELIST);
    for (int i = 0; i < 12; ++i) {
        // Triangles 0 and 1 take the first colour, 10 and 11 the last. A face gets a single colour
        // as long as CornerBox_GetTriangles puts its two triangles next to each other.
        DrawSetColor(faces[i / 2]);
        debugVertex(triangles[i].v0);
        debugVertex(triangles[i].v1);
        debugVertex(triangles[i].v2);
    }
    DrawEnd();
}

void DebugDrawColMesh(const ColMesh_t* mesh, bool leavesOnly, bool triangles, bool spheres, std::uint32_t partMask) {
    if (mesh == nullptr) return;
    debugFlatStates();
    if (triangles) {
        static const std::uint32_t palette[6] = {0xFF7F0000u, 0xFF007F00u, 0xFF00007Fu,
                                                 0xFF7F7F00u, 0xFF7F007Fu, 0xFF007F7Fu};
        DrawBegin(platform::D3DPT_TRIANGLELIST);
        debugEachMaskedTriangle(mesh, partMask, [](int, std::int32_t i, const ColMeshVertex_t* c) {
            DrawEnsureRoom(3);
            DrawSetColor(palette[i % 6]);
            debugColVertex(c[0]);
            debugColVertex(c[1]);
            debugColVertex(c[2]);
        });
        DrawEnd();
    }
    if (spheres) {
        // The spheres wait until the triangle batch is closed, because DebugDrawSphere opens its
        // own.
        for (const ColMeshPart_t* part : mesh->parts) {
            if (part == nullptr) continue;
            for (std::int32_t n = 0; n < part->nodeCount; ++n) {
                const ColMeshNode_t& node = part->nodes[n];
                const bool leaf = node.front == nullptr && node.back == nullptr && node.spanning == nullptr;
                if (leavesOnly && !leaf) continue;
                // A first clip plane of four zeros is taken to mean none; the other planes are not
                // looked at.
                const Vec4_t& plane = node.clipPlanes[0];
                if (plane.x != 0.0f || plane.y != 0.0f || plane.z != 0.0f || plane.w != 0.0f) continue;
                DebugDrawSphere(&node.sphere, 0xFFFFFFFFu);
            }
        }
    }
}

void DebugDrawMeshCollision(MeshInstance_c* instance, const ColMesh_t* mesh, const D3DXMATRIX* world, bool highlight,
                            std::uint32_t partMask) {
    if (instance == nullptr) return;
    debugFlatStates();
    // Seen through whatever stands in front of them.
    DrawSetZFunc(platform::D3DCMP_ALWAYS);
    const std::uint32_t attackers = highlight ? 0xFFFFFF00u : 0x40FF0000u;
    const std::uint32_t receivers = highlight ? 0xFFFFFF00u : 0x400000FFu;
    std::int32_t count = 0;
    debugResetWorld();
    if (const BoundSphere_t* s = instance->GetAttackerSpheres(&count))
        for (std::int32_t i = 0; i < count; ++i) DebugDrawSphereWire(&s[i], attackers);
    debugResetWorld();
    if (const BoundSphere_t* s = instance->GetReceiverSpheres(&count))
        for (std::int32_t i = 0; i < count; ++i) DebugDrawSphereWire(&s[i], receivers);
    if (mesh == nullptr) return;
    // Set after the spheres because DebugDrawSphereWire resets the world transform when it ends,
    // which would undo this matrix.
    DrawSetTransform(platform::D3DTS_WORLD, world);
    DrawBegin(platform::D3DPT_LINELIST);
    DrawSetColor(0xFFFFFFFFu);
    debugEachMaskedTriangle(mesh, partMask, [](int, std::int32_t, const ColMeshVertex_t* c) {
        DrawEnsureRoom(4);
        debugColVertex(c[0]);
        debugColVertex(c[1]);
        debugColVertex(c[1]);
        debugColVertex(c[2]);
    });
    DrawEnd();
    // Indexed by slot, so it must grow with kColMeshSlots: an entry without a value becomes 0,
    // which is black with alpha 0.
    static const std::uint32_t slotColours[kColMeshSlots] = {0x407F0000u, 0x807F7F7Fu, 0x80007F00u, 0x800000BFu,
                                                            0x8000005Fu, 0x40FFFF00u, 0x40404040u};
    DrawBegin(platform::D3DPT_TRIANGLELIST);
    debugEachMaskedTriangle(mesh, partMask, [](int slot, std::int32_t, const ColMeshVertex_t* c) {
        DrawEnsureRoom(3);
        DrawSetColor(slotColours[slot]);
        debugColVertex(c[0]);
        debugColVertex(c[1]);
        debugColVertex(c[2]);
    });
    DrawEnd();
}

void DebugDrawPathStrip(const void* path, std::uint32_t fill, std::uint32_t line, const Vec4_t* up) {
    std::uint32_t count = 0;
    std::memcpy(&count, path, sizeof count);
    const auto* points = reinterpret_cast<const Vec4_t*>(static_cast<const std::uint8_t*>(path) + 16);
    // A zero here would also be divided by below. Leaving before the first state change means
    // there is nothing to put back.
    if (up->y == 0.0f) return;  // no way to drop the points along it
    // u is up scaled to a height of 1, so subtracting u · p.y slides p along up to height 0. With
    // up = (1, 2, 0), u is (0.5, 1, 0), and p = (3, 8, 5) lands on (-1, 0, 5).
    const Vec4_t u = Scale(*up, 1.0f / up->y);
    debugFlatStates();
    DrawSetZFunc(platform::D3DCMP_LESS);
    DrawSetZWrite(false);
    RenderSetRenderState(platform::D3DRS_ALPHABLENDENABLE, 1);
    DrawBegin(platform::D3DPT_TRIANGLELIST);
    DrawSetColor(fill);
    // Written as i + 1 < count because count - 1 would wrap to a huge bound for an unsigned count
    // of 0. A single point gives no band.
    for (std::uint32_t i = 0; i + 1 < count; ++i) {
        const Vec4_t& p = points[i];
        const Vec4_t& q = points[i + 1];
        // The band stands between heights 1000 and 1050, whatever the points' own heights: the
        // point that landed on (-1, 0, 5) moves on to (499, 1000, 5).
        const Vec4_t a = Add(Sub(p, Scale(u, p.y)), Scale(u, 1000.0f));
        const Vec4_t b = Add(Sub(q, Scale(u, q.y)), Scale(u, 1000.0f));
        const Vec4_t a50 = Add(a, Scale(u, 50.0f));
        debugVertex(a);
        debugVertex(b);
        debugVertex(a50);
        debugVertex(a50);
        debugVertex(b);
        debugVertex(Add(b, Scale(u, 50.0f)));
    }
    DrawEnd();
    RenderSetRenderState(platform::D3DRS_ALPHABLENDENABLE, 0);
    DrawBegin(platform::D3DPT_LINELIST);
    DrawSetColor(line);
    for (std::uint32_t i = 0; i + 1 < count; ++i) {
        const Vec4_t& p = points[i];
        const Vec4_t foot = Sub(p, Scale(u, p.y + 1.0f));
        debugLine(foot, Add(foot, Scale(u, 40.0f)));
    }
    DrawEnd();
    DrawSetZWrite(true);
}

void DebugDrawBoundCone(const BoundCone_t* cone, std::uint32_t colour, float length, std::uint32_t segments) {
    if (segments == 0) return;
    const Vec4_t d{static_cast<float>(cone->direction[0]), static_cast<float>(cone->direction[1]),
                   static_cast<float>(cone->direction[2]), 0.0f};
    // h and e2 span the plane across the cone. (d.y, -d.x, 0) is at right angles to d but vanishes
    // as d nears ±z, so there the x axis serves instead. The direction is not normalised here and
    // must come in with unit length.
    const Vec4_t h = std::fabs(d.z) >= 0.999f ? Vec4_t{1.0f, 0.0f, 0.0f, 0.0f} : Unit(Vec4_t{d.y, -d.x, 0.0f, 0.0f});
    const Vec4_t e2 = Unit(Cross(d, h));
    // The angle is the full opening, so its half gives the slope: with angle π/2 and length 10, t
    // is 1 and the rim has radius 10 at 10 units along the axis. The length is measured along the
    // axis, not down the slanted side.
    const float t = std::tan(static_cast<float>(cone->angle) * 0.5f);
    const Vec4_t apex{static_cast<float>(cone->apex[0]), static_cast<float>(cone->apex[1]),
                      static_cast<float>(cone->apex[2]), 1.0f};
    auto rim = [&](float theta) {
        const Vec4_t spread = Add(Scale(h, std::cos(theta)), Scale(e2, std::sin(theta)));
        return Add(apex, Scale(Add(d, Scale(spread, t)), length));
    };
    const float step = 2.0f * kPi / static_cast<float>(segments);
    DrawBegin(platform::D3DPT_LINELIST);
    DrawSetColor(colour);
    for (std::uint32_t i = 0; i < segments; ++i) {
        const float theta = static_cast<float>(i) * step;
        const Vec4_t r = rim(theta);
        debugLine(apex, r);
        debugLine(r, rim(theta + step));
    }
    DrawEnd();
}

void DebugDrawPlane(const Vec4_t* point, const Vec4_t* normal, float size, std::uint32_t colour) {
    // The turn carrying +y onto the normal, then the move to the point.
    const Vec4_t up{0.0f, 1.0f, 0.0f, 0.0f};
    // This is the axis of the turn. Its length follows the normal's, and it is zero when the
    // normal lies along ±y, the case that is handled apart below.
    const Vec4_t axis = Cross(up, *normal);
    const float cosine = Dot(up, Unit(*normal));
    D3DXMATRIX frame;
    if (LengthSq(axis) > 0.0f) {
        const platform::D3DXVECTOR3 a{axis.x, axis.y, axis.z};
        platform::D3DXQUATERNION q;
        // Rounding can push the cosine of two unit vectors just past 1, where acos gives NaN, so
        // it is clamped first.
        platform::D3DXQuaternionRotationAxis(&q, &a, std::acos(std::fmax(-1.0f, std::fmin(1.0f, cosine))));
        platform::D3DXMatrixRotationQuaternion(&frame, &q);
    } else {
        // Along ±y: no turn, or a half turn about x.
        platform::D3DXMatrixRotationX(&frame, cosine < 0.0f ? kPi : 0.0f);
    }
    frame._41 = point->x;
    frame._42 = point->y;
    frame._43 = point->z;
    const float corners[4][2] = {{1.0f, 1.0f}, {-1.0f, 1.0f}, {1.0f, -1.0f}, {-1.0f, -1.0f}};
    Vec4_t square[4];
    for (int i = 0; i < 4; ++i) {
        const platform::D3DXVECTOR3 local{size * corners[i][0], 0.0f, size * corners[i][1]};
        platform::D3DXVECTOR3 out;
        platform::D3DXVec3TransformCoord(&out, &local, &frame);
        square[i] = {out.x, out.y, out.z, 1.0f};
    }
    DrawBegin(platform::D3DPT_LINELIST);
    DrawSetColor(colour);
    // The corners are numbered row by row, so the outline goes 0, 1, 3, 2 to keep off the
    // diagonals.
    debugLine(square[0], square[1]);
    debugLine(square[1], square[3]);
    debugLine(square[3], square[2]);
    debugLine(square[2], square[0]);
    debugLine(*point, Add(*point, *normal));
    DrawEnd();
}
