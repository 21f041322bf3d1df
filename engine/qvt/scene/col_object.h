// Collision objects and collision classes. Every scene object that can be
// hit has a collision object in the collision world: a scene object of its
// own that points at the object it stands for. Collision classes sit in a
// registry of their own at the index of the scene class they serve, and
// answer the four collision queries (segment trace, sphere sweep, box and
// sphere overlap) over a tile's list of their objects, keeping the result
// of the last query in their own state. Queries run on the main thread and
// never nest: the query number, the objects' stamps and the classes' states
// are shared.
#pragma once

#include "engine/qvt/geom/colmesh_queries.h"
#include "engine/qvt/scene/scene_world.h"

#include <cstdint>

class ColObject_c;
struct ColSurface_t;

// The result of a trace or a sweep; a hit exactly when owner is set.
struct alignas(16) ColHit_t {
    Contact_t contact;
    SceneObject_c* owner = nullptr;  // the scene object the hit collision object stands for
    ColObject_c* object = nullptr;
    ColMesh_t* source = nullptr;  // the collision mesh hit, null for boxes, spheres and the landscape
    std::uint16_t triangle = kColMeshNone;

    ColHit_t() { Reset(); }
    // Point (0, 0, 0, 0), normal (0, 0, 1, 1), no owner, object or source,
    // no triangle.
    void Reset();
};

// What a world query tests. The exclusion category is a scene mesh category
// (read only by box overlaps of mesh classes).
struct ColFilter_t {
    std::uint32_t classMask = 0xFFFFFFFFu;
    std::uint32_t partMask = 0xFFFFFF9Fu;
    const void* exclusionCategory = nullptr;
    std::uint8_t useInstanceParts = 0;
    std::uint32_t include = 0xFFFFE01Fu;
    std::uint32_t exclude = 0x800u;
};
// The game's default filter: every class, every collision part but
// transparent and landscape, include 0xFFFFE01F, exclude 0x800. (The
// member defaults above are this filter.)
ColFilter_t ColDefaultFilter();

// Collision-word bits read by the collision code.
enum : std::uint32_t {
    COL_WORD_LANDSCAPE = 0x0001,
    COL_WORD_BOX = 0x0040,
    COL_WORD_OBJECT_FLAG_40 = 0x0100,
    COL_WORD_GATE_CYLINDER = 0x0200,
    COL_WORD_EXCLUDED_BY_DEFAULT = 0x0800,
    COL_WORD_RECEIVER_SPHERES = 0x1000,
};

struct ColPush_t {
    Vec4_t push{0, 0, 0, 0};
    ColObject_c* object = nullptr;
    // a becomes b when b's push is longer.
    static void KeepDeeper(ColPush_t* a, const ColPush_t* b);
};

// The collision class registry, beside the scene class registry.
ObjectClassRegistrator_c& ColClassRegistry();

// The collision query number: every world query advances it once before it
// visits a tile; objects remember it in their collision stamp. u32, wraps.
std::uint32_t ColQueryNumber();
std::uint32_t ColAdvanceQueryNumber();
void ColSetQueryNumber(std::uint32_t value);

class ColObjectClass_c : public SceneObjectClass_c {
public:
    // Takes the index of the scene class of that name (a missing name is the
    // registry's fatal error) in the collision class registry.
    ColObjectClass_c(const char* name, const char* sceneClassName);

    // Each walks the placement list from `first` to its end, admitting each
    // object through Admit, and leaves its answer in `hit`.
    virtual bool TraceSegment(ScenePlacementCell_t* first, const ColFilter_t* filter, Vec4_t start, Vec4_t end) = 0;
    virtual bool SweepSphere(ScenePlacementCell_t* first, const ColFilter_t* filter, const BoundSphere_t* sphere,
                             Vec4_t motion) = 0;
    virtual bool OverlapBox(ScenePlacementCell_t* first, const ColFilter_t* query, const BoundingBox_t* box) = 0;
    virtual bool OverlapSphere(ScenePlacementCell_t* first, const ColFilter_t* filter, const BoundSphere_t* sphere,
                               ColPush_t* out) = 0;

    void ResetHit() { hit.Reset(); }
    void BeginQuery(Vec4_t origin);
    // Keeps the hit when strictly nearer the query origin than the best so
    // far; stamps the object with the query number either way.
    void AcceptHit(const Contact_t& contact, ColObject_c* object);
    void AcceptMeshHit(const ColMeshHit_t& meshHit, ColObject_c* object, ColMesh_t* mesh);

    // The common admission test: an object already stamped with the query
    // number, disabled, sharing a bit with the exclude mask or none with the
    // include mask is skipped. The stamp is set first, so a skipped object
    // is stamped too.
    static bool Admit(ColObject_c* object, const ColFilter_t* filter);

    Vec4_t queryOrigin{0, 0, 0, 0};
    float bestDistance;
    ColHit_t hit;
};

class ColObject_c : public SceneObject_c {
public:
    // Raises the represented object's reference count.
    ColObject_c(ColObjectClass_c* cls, SceneObject_c* represented, std::uint32_t collisionWord);
    // Drops the reference to the represented object.
    ~ColObject_c() override;

    // The surface record of a kind (1 gravity, 2 bump, else default) of the
    // "default" row of the surface settings.
    virtual const ColSurface_t* GetSurface(std::int32_t kind);

    SceneObject_c* represented;
    std::uint32_t collisionStamp = 0xFFFFFFFFu;
    std::uint32_t collisionWord;
    std::uint8_t disabled = 0;
};

// A collision object shaped as a capped cylinder; its bounds reach 5 axis
// lengths plus the radius and 1 beyond the base both ways. Its memory is its
// owner's: Release runs the destructor only.
class ColGateCylinder_c : public ColObject_c {
public:
    ColGateCylinder_c(SceneObject_c* represented, std::uint32_t collisionWord, const Cylinder_t& cylinder,
                      void* word);
    void Release() override;
    void UpdatePlacement() override;

    void* word;
    Cylinder_t cylinder;
    BoundingBox_t bounds;
};
