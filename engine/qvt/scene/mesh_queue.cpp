/*
 * Gathers the visible fragments of mesh instances into fixed opaque, blended and highlight queues,
 * then sorts and draws them. MeshInstance_c::Draw culls an instance's copies and fragments and
 * files the rest as items; the flush functions sort a queue on first use and submit it. Everything
 * passes through one shared MeshQueues_t. A round begins with MeshQueueBeginFrame or
 * MeshQueueReset, then the cull volume, the draws and the flushes. Items hold plain pointers to
 * instances, fragments and materials, which must outlive the flush. Drawing does not clear the
 * sorted flags, so new items need a new round.
 */
#include "engine/qvt/scene/mesh_queue.h"

#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/geom/matrix.h"
#include "engine/qvt/geom/queries.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/mesh_draw.h"
#include "engine/qvt/scene/mesh_instance.h"

#include <algorithm>
#include <cstring>
#include <utility>

using namespace platform;

namespace {

// Sorting these small entries instead of the items leaves the blended queue grouped by object. The
// pointer leads into that queue, so it may be taken only once the object's own items are sorted.
struct MeshDistanceEntry_t {
    MeshRenderItem_t* item;
    float distance;
};

// The counts alone say which array entries are valid; old entries are left in place. The items of
// one blend object lie side by side in blended, starting at its firstItem.
struct MeshQueues_t {
    MeshRenderItem_t opaque[kMeshOpaqueItems];
    std::int32_t opaqueCount = 0;
    MeshRenderItem_t blended[kMeshBlendedItems];
    std::int32_t blendedCount = 0;
    MeshRenderItem_t highlight[kMeshHighlightItems];
    std::int32_t highlightCount = 0;
    MeshBlendObject_t objects[kMeshBlendObjects];
    std::int32_t objectCount = 0;
    // The first object made since the frame began or the queues were reset.
    std::int32_t firstObject = 0;
    MeshDistanceEntry_t distances[kMeshBlendedItems];
    std::int32_t distanceCount = 0;
    // Set at frame start and kept by MeshQueueReset. It changes both what Draw files and how the
    // opaque queue is submitted.
    bool shadowMode = false;
    bool opaqueSorted = false;
    bool blendedSorted = false;
    bool highlightSorted = false;
    // While false, Draw skips the culling of single fragments. A new frame or a reset clears it,
    // so the volume has to be set again afterwards.
    bool cullVolumeSet = false;
    bool cullSphere = false;
    Frustum_t volume;
    BoundSphere_t sphere;
};

MeshQueues_t& MeshQueues() {
    static MeshQueues_t q;
    return q;
}

// One iterative quicksort for every queue: the middle element as pivot, an
// explicit stack of ranges, the larger part pushed and the smaller one
// continued, so the stack stays logarithmic.
template <class T, class Before>
void MeshQueueQuicksort(T* data, std::int32_t count, std::int32_t first, std::int32_t last, Before before) {
    // Both bounds are inclusive, and negative ones count from the end: 0 and -1 with five elements
    // sort 0 to 4. With none, last stays at -1 and the loop ends at once.
    if (first < 0) first += count;
    if (last < 0) last += count;
    // The continued range is at most half of the one just split, so an int32 count needs fewer
    // than 32 entries.
    std::pair<std::int32_t, std::int32_t> stack[64];
    std::int32_t top = 0;
    std::int32_t lo = first, hi = last;
    for (;;) {
        if (hi - lo < 1) {
            if (top == 0) return;
            std::tie(lo, hi) = stack[--top];
            continue;
        }
        // The pivot is a copy because the swaps below may move the element it came from.
        const T pivot = data[lo + (hi - lo) / 2];
        std::int32_t i = lo, j = hi;
        // Both scans stop at elements equal to the pivot, which keeps them inside the range, so
        // before must be a strict comparison. Equal elements may change their order.
        while (i <= j) {
            while (before(data[i], pivot)) ++i;
            while (before(pivot, data[j])) --j;
            if (i <= j) std::swap(data[i++], data[j--]);
        }
        // Push the larger part, continue with the smaller.
        if (j - lo > hi - i) {
            if (lo < j) stack[top++] = {lo, j};
            lo = i;
        } else {
            if (i < hi) stack[top++] = {i, hi};
            hi = j;
        }
    }
}

// Descending by (key high as signed, key low as unsigned).
bool MeshQueueKeyBefore(const MeshRenderItem_t& a, const MeshRenderItem_t& b) {
    // The high key holds the texture id, so items sharing a texture come together first; within
    // them the low key groups by sort class, then permutation, then mesh id.
    const auto ah = static_cast<std::int32_t>(a.keyHigh), bh = static_cast<std::int32_t>(b.keyHigh);
    if (ah != bh) return ah > bh;
    return a.keyLow > b.keyLow;
}

// Treats the point as a row vector with w = 1, whatever p.w holds, and so adds the translation
// from the fourth row.
Vec4_t MeshQueueTransform(const Vec4_t& p, const D3DXMATRIX& m) {
    return Vec4_t{p.x * m._11 + p.y * m._21 + p.z * m._31 + m._41, p.x * m._12 + p.y * m._22 + p.z * m._32 + m._42,
                  p.x * m._13 + p.y * m._23 + p.z * m._33 + m._43, 1.0f};
}

Vec4_t MeshQueueBoxCentre(const BoundingBox_t& b) {
    return Vec4_t{(b.min.x + b.max.x) * 0.5f, (b.min.y + b.max.y) * 0.5f, (b.min.z + b.max.z) * 0.5f, 1.0f};
}

// The square root is left out because it would not change the order of distances.
float MeshQueueDistanceSq(const Vec4_t& a, const Vec4_t& b) {
    const float x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
    return x * x + y * y + z * z;
}

// The block of an item as the opaque, blended and highlight flushes build
// it: alpha byte 1, the instance's tint, the centre and inverse world the
// shader entry asks for.
FXObjectParams_t MeshQueueBlock(const MeshRenderItem_t& item) {
    FXObjectParams_t block;
    MeshInstance_c* instance = item.instance;
    const std::uint32_t c = instance->colour;
    // Draw stored the item's alpha in byte 1 of packed, from 0 to 255.
    block.alpha = (item.packed >> 8) & 0xFFu;
    // The colour is read as 0xRRGGBB: 0xFF8000 gives a tint of 1.0, about 0.5 and 0.
    block.tint = Vec4_t{float((c >> 16) & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f, float(c & 0xFF) / 255.0f,
                        1.0f};
    const std::uint32_t entry = item.material->GetShaderEntryFlags();
    if (entry & 1u) {
        D3DXMATRIX m;
        // The fragment's box centre is moved by the palette entry of its first mapped bone
        // combined with palette[0], so the centre follows that bone.
        MatrixMultiply(&m, &instance->palette[item.fragment->boneMap[0]], &instance->palette[0]);
        block.centre = MeshQueueTransform(MeshQueueBoxCentre(item.fragment->box), m);
    }
    if (entry & 2u) {
        D3DXMATRIX inverse;
        D3DXMatrixInverse(&inverse, nullptr, &instance->palette[0]);
        // Stored transposed: the translation, row 3 of the inverse, ends up in slots 3, 7 and 11.
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k) block.inverseWorld[4 * r + k] = inverse.m[k][r];
    }
    return block;
}

// Undoes the packing in Draw: a low key of 0x04003005 gives permutation 3. Both places must change
// together.
std::uint32_t MeshQueuePermutation(const MeshRenderItem_t& item) { return (item.keyLow >> 12) & 0x1FFFu; }

}  // namespace

// Only the counts and flags need clearing. Unlike MeshQueueReset, this also frees the blend object
// slots.
void MeshQueueBeginFrame(bool shadowMode) {
    MeshQueues_t& q = MeshQueues();
    q.shadowMode = shadowMode;
    q.opaqueCount = q.blendedCount = q.highlightCount = q.objectCount = q.distanceCount = 0;
    q.firstObject = 0;
    q.opaqueSorted = q.blendedSorted = q.highlightSorted = q.cullVolumeSet = false;
}

// Empties the item queues within a frame. Object slots used before stay used, so all rounds of a
// frame share the kMeshBlendObjects limit.
void MeshQueueReset() {
    MeshQueues_t& q = MeshQueues();
    q.opaqueCount = q.blendedCount = q.highlightCount = q.distanceCount = 0;
    q.opaqueSorted = q.blendedSorted = q.highlightSorted = q.cullVolumeSet = false;
    // The objects made so far lost their items with the queue: later
    // flushes start after them.
    q.firstObject = q.objectCount;
}

void MeshQueueSetCullVolume(const Frustum_t* volume, bool useSphere, const BoundSphere_t* sphere) {
    MeshQueues_t& q = MeshQueues();
    q.volume = *volume;
    // A null sphere keeps the earlier one, which is still tested if useSphere is true. Volume and
    // sphere are copied, so the caller need not keep them.
    if (sphere != nullptr) q.sphere = *sphere;
    q.cullVolumeSet = true;
    q.cullSphere = useSphere;
}

bool MeshQueueBoxOutsideVolume(const BoundingBox_t* box, const Frustum_t* volume, const D3DXMATRIX* matrix) {
    // An empty box has nothing to show and counts as outside.
    if (BoundingBox_IsEmpty(box)) return true;
    Vec4_t corners[8];
    for (int k = 0; k < 8; ++k) {
        // The bits of k choose the max or min side on each axis: k = 5 gives max x, min y and max
        // z.
        const Vec4_t p{(k & 1) ? box->max.x : box->min.x, (k & 2) ? box->max.y : box->min.y,
                       (k & 4) ? box->max.z : box->min.z, 1.0f};
        corners[k] = MeshQueueTransform(p, *matrix);
    }
    // Outside means that all eight corners lie behind one same plane. A box near an edge of the
    // volume may be kept although it is out of view, which costs a draw but loses nothing visible.
    for (std::int32_t i = 0; i < volume->count; ++i)
        if (Plane_AllPointsBehind(corners, 8, &volume->planes[i])) return true;
    return false;
}

// Tests in the box's own space, so the box stays aligned to the axes. On each axis the distance is
// how far the centre lies beyond the nearer side, and 0 when it is between them.
bool MeshQueueBoxOutsideSphere(const BoundingBox_t* box, const BoundSphere_t* sphere, const D3DXMATRIX* inverse) {
    const Vec4_t p = MeshQueueTransform(sphere->centre, *inverse);
    const float dx = std::max(0.0f, p.x - box->max.x) + std::max(0.0f, box->min.x - p.x);
    const float dy = std::max(0.0f, p.y - box->max.y) + std::max(0.0f, box->min.y - p.y);
    const float dz = std::max(0.0f, p.z - box->max.z) + std::max(0.0f, box->min.z - p.z);
    // The squared length of the first row turns the world radius into a local one, which holds for
    // uniform scale. At world scale 2 the row gives 0.25, so radius 4 squared, 16, becomes 4, a
    // local radius of 2.
    const float row = inverse->_11 * inverse->_11 + inverse->_12 * inverse->_12 + inverse->_13 * inverse->_13;
    return dx * dx + dy * dy + dz * dz > sphere->radius * sphere->radius * row;
}

// Files the instance's fragments in the queues. The top byte of modeWord is the mode; byte 1 is
// the alpha for modes other than 0, and for mode 2 the low 24 bits are a solid colour.
bool MeshInstance_c::Draw(std::uint32_t modeWord, std::int32_t distance) {
    MeshQueues_t& q = MeshQueues();
    // An instance this faint files nothing in the colour pass, not even highlight items; the
    // shadow pass ignores its alpha.
    if (!q.shadowMode && GetInstanceAlpha() <= 4) return false;
    // The separate shadow fragments need their own index buffer; without it the shadow pass uses
    // the normal fragments.
    const bool shadowList = q.shadowMode && mesh->body.hasShadow && mesh->shadowIndexBuffer != nullptr;
    const std::vector<MeshFragment_t>& list = shadowList ? mesh->body.shadowFragments : mesh->body.fragments;

    // Copies: an instanced instance draws up to twelve world matrices.
    const std::int32_t n = instanced ? std::clamp(paletteEntriesUsed, 1, 12) : 1;
    D3DXMATRIX w[12], v[12];
    for (std::int32_t i = 0; i < n; ++i) {
        w[i] = palette[i];
        D3DXMatrixInverse(&v[i], nullptr, &w[i]);
    }
    std::int32_t kept = n;
    // Drops whole copies and packs the survivors to the front. If copies 0 and 2 of three remain,
    // w[0] and w[1] hold them, kept is 2 and entryMask is 5, still by original number.
    if (n > 1) {
        kept = 0;
        std::uint32_t mask = 0;
        for (std::int32_t i = 0; i < n; ++i) {
            if (MeshQueueBoxOutsideVolume(&mesh->box, &q.volume, &w[i]) ||
                (q.cullSphere && MeshQueueBoxOutsideSphere(&mesh->box, &q.sphere, &v[i])))
                continue;
            w[kept] = w[i];
            v[kept] = v[i];
            ++kept;
            mask |= 1u << i;
        }
        entryMask = mask;
        if (kept == 0) return false;
    }
    const Vec4_t camera = FXGetCameraPosition();
    const bool skinned = mesh->body.flags & MeshFlag_Skinned;
    const std::uint32_t mode = modeWord >> 24;
    bool madeObject = false;
    for (std::size_t fi = 0; fi < list.size(); ++fi) {
        const MeshFragment_t& f = list[fi];
        // This index goes to the blend queries, which run only outside shadow mode, where the list
        // is body.fragments.
        const auto i = static_cast<std::int32_t>(fi);
        if (f.material >= mesh->body.materials.size()) continue;
        FXMaterial_c* material = mesh->body.materials[f.material];
        if (material == nullptr || !MaterialVisible(material, q.shadowMode)) continue;
        // The override is handed the replaced material's flags, so the shadow and highlight checks
        // below still follow the fragment's own material.
        if (materialOverride != nullptr) {
            FXMaterialSetFlags(materialOverride, material->flags);
            material = materialOverride;
        }
        if (q.shadowMode && !(material->flags & FXFlag_CastsShadows)) continue;
        // The test moves the box by one world matrix per copy and takes no account of bones, so
        // skinned meshes skip it. One visible copy is enough to keep the fragment.
        if (q.cullVolumeSet && !skinned) {
            bool outside = true;
            for (std::int32_t k = 0; k < kept && outside; ++k)
                outside = MeshQueueBoxOutsideVolume(&f.box, &q.volume, &w[k]) ||
                          (q.cullSphere && MeshQueueBoxOutsideSphere(&f.box, &q.sphere, &v[k]));
            if (outside) continue;
        }
        std::uint32_t packed = modeWord;
        // A material that refuses highlighting loses the mode byte but keeps the alpha: 0x01008000
        // becomes 0x00008000. The highlight flush then draws it with its own passes.
        if ((material->flags & FXFlag_NoHighlight) && mode == 1) packed = 0;
        packed = (packed & ~0xFF00u) | ((mode == 0 ? 255u : (modeWord >> 8) & 0xFFu) << 8);
        const std::uint32_t permutation = MeshDrawPermutation(material, this, &f);
        const FXTexture_t* texture = material->GetMainTexture();
        // The low key holds the mesh id in bits 0 to 11, the permutation in 12 to 24 and the sort
        // class in 25 to 29. Mesh 5, permutation 3 and class 2 give 0x04003005. The shadow pass
        // leaves the class at 0.
        MeshRenderItem_t item{(mesh->id & 0xFFFu) | ((permutation & 0x1FFFu) << 12) |
                                  (q.shadowMode ? 0u : (material->GetSortClass() & 31u) << 25),
                              texture != nullptr ? texture->id & 0xFFFu : 0u,
                              this,
                              &f,
                              material,
                              packed};
        // A full blended queue, or a full object table, sends the item to
        // the opaque queue.
        if (!q.shadowMode && q.blendedCount < kMeshBlendedItems && (madeObject || q.objectCount < kMeshBlendObjects) &&
            FragmentNeedsBlend(i) && mode != 2) {
            const bool translucent = FragmentMaterialTranslucent(i);
            // Byte 0 becomes the material's layer, or 4 for an opaque material that is fading;
            // byte 1 becomes the fragment's alpha, which must fit in a byte. Mode 2 stays out of
            // this branch because its colour occupies those bytes.
            item.packed = (item.packed & ~0xFFFFu) | (translucent ? static_cast<std::uint32_t>(material->layer) & 0xFFu : 4u) |
                          (GetFragmentAlpha(i) << 8);
            // An item with alpha 0 and blend 3 goes to neither the blended nor the opaque queue.
            if (!(material->alpha == 0 && material->blend == 3)) {
                if (!madeObject) {
                    madeObject = true;
                    float d = static_cast<float>(distance);
                    // A nonzero distance from the caller is compared directly with squared
                    // distances of other objects, so it has to be on the same scale.
                    if (distance == 0) d = MeshQueueDistanceSq(camera, MeshQueueTransform(MeshQueueBoxCentre(mesh->box), palette[0]));
                    // The object is made with its first item, and the draw's later items are
                    // appended right behind it, so a start and two counts describe the whole
                    // group.
                    q.objects[q.objectCount++] = MeshBlendObject_t{this, d, q.blendedCount, 0, 0};
                }
                // The flush finds the fading items by sorting on byte 0 and skipping blendedCount
                // entries. That split needs translucent layers to stay below 4.
                MeshBlendObject_t& o = q.objects[q.objectCount - 1];
                ((item.packed & 0xFFu) == 4u ? o.fadingCount : o.blendedCount)++;
                q.blended[q.blendedCount++] = item;
            }
        } else if (q.opaqueCount < kMeshOpaqueItems) {
            q.opaque[q.opaqueCount++] = item;
        }
        // Highlight items are additional: the same fragment may also be in one of the other two
        // queues.
        if (!q.shadowMode && ((material->flags & FXFlag_NoHighlight) || mode == 1) &&
            q.highlightCount < kMeshHighlightItems)
            q.highlight[q.highlightCount++] = item;
    }
    // True tells the caller that exactly one blend object slot is left.
    return q.objectCount == kMeshBlendObjects - 1;
}

void MeshDrawBindDepth(FXMaterial_c* material, std::uint32_t permutation) {
    FXMaterial_c* shadow = MeshDrawShadowMaterial();
    if (shadow == nullptr) return;
    const FXTexture_t* texture = material->GetMainTexture();
    shadow->SetTextureParam(0, texture);
    shadow->alphacut = material->alphacut;
    // Replaces bit 3 of the permutation with the texture's lowest flag bit: permutation 26 becomes
    // 18 when the texture is missing or lacks that flag.
    const std::uint32_t alphaBit = texture != nullptr && (texture->flags & 1u) ? 8u : 0u;
    shadow->BindPass(0, (permutation & ~8u) | alphaBit, FXObjectParams_t{});
    // Set after BindPass so that these values win over any the pass sets.
    RenderSetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    RenderSetRenderState(D3DRS_ALPHATESTENABLE, 0);
}

// Draws a fragment in one flat colour through a shared material, keeping the original's texture
// and alphacut. Only the low 24 bits of colour count; alpha is fixed at 1.
void MeshDrawBindSolid(FXMaterial_c* material, std::uint32_t permutation, std::uint32_t colour) {
    FXMaterial_c* solid = MeshDrawSolidMaterial();
    if (solid == nullptr) return;
    solid->SetTextureParam(0, material->GetMainTexture());
    solid->alphacut = material->alphacut;
    float* c = solid->GetParamFloat4(1);
    c[0] = float((colour >> 16) & 0xFF) / 255.0f;
    c[1] = float((colour >> 8) & 0xFF) / 255.0f;
    c[2] = float(colour & 0xFF) / 255.0f;
    c[3] = 1.0f;
    // Only the two-sided bit follows the original, so other flags a caller put on the shared
    // material stay in force.
    solid->flags = (solid->flags & ~FXFlag_TwoSided) | (material->flags & FXFlag_TwoSided);
    solid->BindPass(0, permutation, FXObjectParams_t{});
}

void MeshQueueFlushOpaque() {
    MeshQueues_t& q = MeshQueues();
    // The sorted flag lets the same queue be flushed again without another sort.
    if (!q.opaqueSorted) {
        MeshQueueQuicksort(q.opaque, q.opaqueCount, 0, -1, MeshQueueKeyBefore);
        q.opaqueSorted = true;
    }
    FXSetObjectConstants();
    FXApplyFogState(q.shadowMode);
    MeshInstance_c* previous = nullptr;
    if (!q.shadowMode) {
        for (std::int32_t k = 0; k < q.opaqueCount; ++k) {
            const MeshRenderItem_t& item = q.opaque[k];
            MeshInstance_c* instance = item.instance;
            // Sorted neighbours may belong to one instance, so binding happens only on a change.
            if (instance != previous) {
                MeshDrawClearBoundFlag();
                MeshDrawBindInstance(instance, false);
                previous = instance;
            }
            // For mode 2, packed is still the caller's modeWord, so its low bytes are the colour:
            // 0x02FF8000 gives red 1.0, green about 0.5 and blue 0.
            if ((item.packed >> 24) == 2) {
                MeshDrawBindSolid(item.material, MeshQueuePermutation(item), item.packed);
                MeshDrawFragment(instance, item.fragment);
                continue;
            }
            const FXObjectParams_t block = MeshQueueBlock(item);
            // Layers count from 1, so a layerCount of 0 draws nothing. The callback runs with 1
            // before a layer's passes and with 2 after each bind, just before the draw.
            for (std::int32_t layer = 1; layer <= instance->layerCount; ++layer) {
                instance->updateMaterial(1, layer);
                for (std::int32_t p = 0; p < item.material->GetPassCount(); ++p) {
                    item.material->BindPass(p, MeshQueuePermutation(item), block);
                    instance->updateMaterial(2, layer);
                    MeshDrawFragment(instance, item.fragment);
                }
            }
        }
        MeshDrawClearBoundFlag();
        return;
    }
    // Filtering is off for the shadow pass only; the saved value is put back after the loop.
    const std::int32_t savedFilter = g_r_filter;
    g_r_filter = 0;
    for (std::int32_t k = 0; k < q.opaqueCount; ++k) {
        const MeshRenderItem_t& item = q.opaque[k];
        if (item.instance != previous) {
            MeshDrawClearBoundFlag();
            MeshDrawBindInstance(item.instance, true);
            previous = item.instance;
        }
        MeshDrawBindDepth(item.material, MeshQueuePermutation(item));
        MeshDrawFragment(item.instance, item.fragment);
    }
    MeshDrawClearBoundFlag();
    g_r_filter = savedFilter;
}

// Draws blended objects from far to near. Fading items are drawn with their object; translucent
// ones follow there too, or, with sortItems, after all objects in one order by distance.
void MeshQueueFlushBlended(bool sortItems) {
    MeshQueues_t& q = MeshQueues();
    const std::int32_t first = q.firstObject;
    const std::int32_t count = q.objectCount - first;
    if (!q.blendedSorted) {
        MeshQueueQuicksort(q.objects + first, count, 0, -1,
                           [](const MeshBlendObject_t& a, const MeshBlendObject_t& b) { return a.distance > b.distance; });
        const Vec4_t camera = FXGetCameraPosition();
        for (std::int32_t o = first; o < q.objectCount; ++o) {
            const MeshBlendObject_t& obj = q.objects[o];
            const std::int32_t n = obj.fadingCount + obj.blendedCount;
            // Ascending byte 0 puts the layers first and the fading items, marked 4, last: 4, 1,
            // 0, 4 becomes 0, 1, 4, 4, so the fading ones start at firstItem + 2.
            MeshQueueQuicksort(q.blended + obj.firstItem, n, 0, -1, [](const MeshRenderItem_t& a, const MeshRenderItem_t& b) {
                return (a.packed & 0xFFu) < (b.packed & 0xFFu);
            });
            // The distance list is built only during the first flush of a round, so a repeated
            // flush must pass the same sortItems.
            if (!sortItems) continue;
            for (std::int32_t k = obj.firstItem; k < obj.firstItem + obj.blendedCount; ++k) {
                MeshRenderItem_t& item = q.blended[k];
                const Vec4_t c = MeshQueueTransform(MeshQueueBoxCentre(item.fragment->box), item.instance->palette[0]);
                q.distances[q.distanceCount++] = MeshDistanceEntry_t{&item, MeshQueueDistanceSq(camera, c)};
            }
        }
        if (sortItems)
            MeshQueueQuicksort(q.distances, q.distanceCount, 0, -1,
                               [](const MeshDistanceEntry_t& a, const MeshDistanceEntry_t& b) { return a.distance > b.distance; });
        q.blendedSorted = true;
    }
    FXSetObjectConstants();
    FXApplyFogState(false);
    for (std::int32_t o = first; o < q.objectCount; ++o) {
        const MeshBlendObject_t& obj = q.objects[o];
        MeshInstance_c* instance = obj.instance;
        MeshDrawBindInstance(instance, false);
        RenderSetRenderState(D3DRS_FOGENABLE, 0);
        const std::int32_t fadingFirst = obj.firstItem + obj.blendedCount;
        const std::int32_t fadingEnd = fadingFirst + obj.fadingCount;
        // Fading takes two steps. With colour writes off, the solid draws lay down depth alone;
        // the colour passes then draw only where depth is equal, so the object's hidden inner
        // surfaces do not show through.
        RenderSetRenderState(D3DRS_COLORWRITEENABLE, 0);
        for (std::int32_t k = fadingFirst; k < fadingEnd; ++k) {
            const MeshRenderItem_t& item = q.blended[k];
            const std::uint32_t alpha = (item.packed >> 8) & 0xFFu;
            MeshDrawBindSolid(item.material, MeshQueuePermutation(item), alpha);
            // Value 1 is D3DCULL_NONE, so both sides of a two-sided fading material reach the
            // depth step.
            if (alpha != 255 && (item.material->flags & FXFlag_TwoSided)) RenderSetRenderState(D3DRS_CULLMODE, 1);
            MeshDrawFragment(instance, item.fragment);
        }
        RenderSetRenderState(D3DRS_COLORWRITEENABLE, 15);
        for (std::int32_t k = fadingFirst; k < fadingEnd; ++k) {
            const MeshRenderItem_t& item = q.blended[k];
            for (std::int32_t layer = 1; layer <= instance->layerCount; ++layer) {
                instance->updateMaterial(1, layer);
                for (std::int32_t p = 0; p < item.material->GetPassCount(); ++p) {
                    item.material->BindPass(p, MeshQueuePermutation(item), MeshQueueBlock(item));
                    // Set after each BindPass, which may change the depth state. Value 3 is
                    // D3DCMP_EQUAL, matching the depth laid down above.
                    RenderSetRenderState(D3DRS_ZWRITEENABLE, 0);
                    RenderSetRenderState(D3DRS_ZFUNC, 3);
                    instance->updateMaterial(2, layer);
                    MeshDrawFragment(instance, item.fragment);
                }
            }
        }
        if (!sortItems) {
            RenderSetRenderState(D3DRS_COLORWRITEENABLE, 15);
            for (std::int32_t k = obj.firstItem; k < fadingFirst; ++k) {
                const MeshRenderItem_t& item = q.blended[k];
                for (std::int32_t p = 0; p < item.material->GetPassCount(); ++p) {
                    item.material->BindPass(p, MeshQueuePermutation(item), MeshQueueBlock(item));
                    MeshDrawFragment(instance, item.fragment);
                }
            }
        }
        MeshDrawClearBoundFlag();
    }
    if (!sortItems) return;
    // Neighbours here may come from different objects, so each item binds its instance again.
    // Distance alone decides the order; the material layer no longer counts.
    for (std::int32_t d = 0; d < q.distanceCount; ++d) {
        const MeshRenderItem_t& item = *q.distances[d].item;
        MeshDrawBindInstance(item.instance, false);
        RenderSetRenderState(D3DRS_FOGENABLE, 0);
        for (std::int32_t p = 0; p < item.material->GetPassCount(); ++p) {
            item.material->BindPass(p, MeshQueuePermutation(item), MeshQueueBlock(item));
            MeshDrawFragment(item.instance, item.fragment);
        }
        MeshDrawClearBoundFlag();
    }
}

// Draws mode 1 items in a flat colour: black and without a depth test for a silhouette, otherwise
// in the instance's highlight colour, tested against the existing depth. Other items are redrawn
// with their own material, and only outside the silhouette pass.
void MeshQueueFlushHighlight(bool silhouette) {
    MeshQueues_t& q = MeshQueues();
    if (!q.highlightSorted) {
        MeshQueueQuicksort(q.highlight, q.highlightCount, 0, -1, MeshQueueKeyBefore);
        q.highlightSorted = true;
    }
    FXSetObjectConstants();
    FXApplyFogState(false);
    RenderSetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    FXMaterial_c* solid = MeshDrawSolidMaterial();
    for (std::int32_t k = 0; k < q.highlightCount; ++k) {
        const MeshRenderItem_t& item = q.highlight[k];
        MeshInstance_c* instance = item.instance;
        MeshDrawBindInstance(instance, q.shadowMode);
        if ((item.packed >> 24) == 1) {
            // The shared solid material borrows blend and flags for this draw. Both return to 0
            // after binding, so the next item does not inherit them.
            if (item.material->blend != 0 && solid != nullptr) {
                solid->blend = item.material->blend;
                solid->flags = item.material->flags;
            }
            const std::uint32_t colour = silhouette ? 0u : instance->highlightColour | 0xFF000000u;
            MeshDrawBindSolid(item.material, MeshQueuePermutation(item), colour);
            if (solid != nullptr) solid->flags = solid->blend = 0;
            RenderSetRenderState(D3DRS_ZENABLE, silhouette ? 0u : 1u);
            // Value 4 is D3DCMP_LESSEQUAL, which lets a surface pass over its own earlier depth.
            RenderSetRenderState(D3DRS_ZFUNC, 4);
            RenderSetRenderState(D3DRS_ZWRITEENABLE, 0);
            RenderSetRenderState(D3DRS_FOGENABLE, 0);
            MeshDrawFragment(instance, item.fragment);
            // Turns the depth test back on after a silhouette item, so that it does not stay off
            // for later draws.
            RenderSetRenderState(D3DRS_ZENABLE, 1);
        } else if (!silhouette) {
            for (std::int32_t p = 0; p < item.material->GetPassCount(); ++p) {
                item.material->BindPass(p, MeshQueuePermutation(item), MeshQueueBlock(item));
                RenderSetRenderState(D3DRS_ZFUNC, 4);
                RenderSetRenderState(D3DRS_ZWRITEENABLE, 0);
                RenderSetRenderState(D3DRS_FOGENABLE, 0);
                MeshDrawFragment(instance, item.fragment);
            }
        }
        MeshDrawClearBoundFlag();
    }
}

// The object count covers the whole frame, including objects from before a reset, while the other
// three cover only the current round.
MeshQueueCounts_t MeshQueueGetCounts() {
    const MeshQueues_t& q = MeshQueues();
    return MeshQueueCounts_t{q.opaqueCount, q.blendedCount, q.highlightCount, q.objectCount};
}
// These pointers lead to the live arrays: only as many entries as MeshQueueGetCounts reports are
// valid, and a flush may reorder them.
const MeshRenderItem_t* MeshQueueOpaqueItems() { return MeshQueues().opaque; }
const MeshRenderItem_t* MeshQueueBlendedItems() { return MeshQueues().blended; }
const MeshRenderItem_t* MeshQueueHighlightItems() { return MeshQueues().highlight; }
// After a reset, the earlier entries still name item ranges that no longer belong to them.
const MeshBlendObject_t* MeshQueueBlendObjects() { return MeshQueues().objects; }
