/*
 * Draws mesh nodes, choosing materials and passes by the manager's draw stage. Stages 1 and 2 draw
 * a node once with shadow3D_; stage 0 gathers the lights' ambient colours into a six-sided cube,
 * draws a base pass with it, and then draws a lit mesh again for the remaining lights. Each pass
 * sets its depth and alpha words and its object data first, then goes through drawNode, which
 * supplies the bone matrices, applies the material and issues the draw calls.
 */
#include "engine/hw3d/mesh_draw.h"

#include "engine/hw3d/manager.h"
#include "engine/hw3d/matrix.h"
#include "engine/hw3d/vertex_buffers.h"
#include "engine/zv/log.h"

#include <algorithm>
#include <cmath>

namespace hw3d {

namespace {

// The bone matrix of world transform X and reference transform O.
void boneMatrix(const Transform& X, const Transform& O, float* out) {
    // Quaternion product X * O: O's rotation acts first and X's second, matching the order used
    // for the position below.
    const float* a = X.rotation;
    const float* b = O.rotation;
    const float q[4] = {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
                        a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
                        a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
                        a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
    const float s = X.scale * O.scale;
    // X.position + rotate(X.q, X.scale × O.position)
    const float v[3] = {X.scale * O.position[0], X.scale * O.position[1], X.scale * O.position[2]};
    // Rotates v by the unit quaternion (u, w) without a matrix, as v + 2w(u × v) + 2u × (u × v);
    // c1 and c2 are the two cross products. For a quarter turn about z and v = (1, 0, 0), c1 is
    // (0, 0.7071, 0) and c2 is (-0.5, 0, 0), which gives (0, 1, 0).
    const float c1[3] = {a[1] * v[2] - a[2] * v[1], a[2] * v[0] - a[0] * v[2], a[0] * v[1] - a[1] * v[0]};
    const float c2[3] = {a[1] * c1[2] - a[2] * c1[1], a[2] * c1[0] - a[0] * c1[2], a[0] * c1[1] - a[1] * c1[0]};
    float t[3];
    for (int i = 0; i < 3; ++i) t[i] = X.position[i] + v[i] + 2 * a[3] * c1[i] + 2 * c2[i];
    float rotation[16];
    quaternionToMatrix(rotation, q);
    const float scale[3] = {s, s, s};
    composeScaleRotationTranslation(out, scale, rotation, t);
}

// The eye position of a light's view matrix.
void lightPosition(const LightRecord& L, float* q) {
    // The view translation is the negated eye position turned by the view rotation, so multiplying
    // by the transposed rotation and negating gives the eye back. This holds only while the upper
    // 3 x 3 is a pure rotation.
    const float* t = L.view + 12;
    for (int j = 0; j < 3; ++j) q[j] = -(t[0] * L.view[4 * j] + t[1] * L.view[4 * j + 1] + t[2] * L.view[4 * j + 2]);
}

float attenuation(const LightRecord& L, const float* p) {
    float q[3];
    lightPosition(L, q);
    const float dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
    const float r = L.radius;
    // Raising the distance to at least r keeps full strength inside the inner radius.
    const float distance = std::max(std::sqrt(dx * dx + dy * dy + dz * dz), r);
    const float k = L.outerRadius != 0.0f ? r / L.outerRadius : 0.0f;
    // Falls from 1 at radius to 0 at outerRadius. With radii 2 and 8, k is 0.25, so distance 4
    // gives (0.5 - 0.25) / 0.75 = 1/3, and falloff 2 squares that to 1/9. An outerRadius of 0
    // makes k 0, leaving r / distance with no cut-off; equal radii give 0 instead of dividing by
    // zero. Falloff values other than 1 and 2 ignore the result.
    const float f = (k != 1.0f && distance > 0.0f) ? std::max(0.0f, (r / distance - k) / (1.0f - k)) : 0.0f;
    if (L.falloff == 1) return f;
    if (L.falloff == 2) return f * f;
    return 1.0f;
}

// The order of the cube's faces: face k fills cube[4 * k] to cube[4 * k + 3].
const float kAxes[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};

}  // namespace

void ManagerImpWinDx9::drawNode(Material& material, MaterialObject3D& object, const MeshNode& node,
                                const NodeSet* nodes) {
    const MeshData* mesh = node.mesh;
    if (!mesh || !mesh->buffer) return;
    // Remembers where drawCounter pointed; it is switched to counters[1] just around the buffer's
    // draw calls and put back after each.
    std::uint32_t* const ordinary = drawCounter;
    if (mesh->skinned) {
        for (const MeshSubset& subset : mesh->subsets) {
            // Keeps the loop inside the matrices array; a negative count becomes 0.
            const std::int32_t count = std::clamp(subset.boneCount, 0, MaterialObject3D::kMaxBones);
            float matrices[16 * MaterialObject3D::kMaxBones];
            for (std::int32_t b = 0; b < count; ++b) {
                const std::int32_t index = subset.bones[b];
                // A bone outside the node set stands still (identity).
                if (!nodes || !nodes->nodes || index < 0 || static_cast<std::uint32_t>(index) >= nodes->count) {
                    for (int i = 0; i < 16; ++i) matrices[16 * b + i] = i % 5 == 0 ? 1.0f : 0.0f;
                    continue;
                }
                TransformNode& bone = nodes->nodes[index];
                // Takes a vertex through the bone's table transform first, then through its
                // current world transform.
                boneMatrix(*bone.getWorld(), bone.getTableTransform(), matrices + 16 * b);
            }
            // The callers pass one object as both material and object, so the bones set here
            // belong to the material applied next. They change with each subset, hence one apply
            // per subset.
            object.setBones(matrices, count, mesh->skin);
            material.apply();
            drawCounter = &counters[1];
            mesh->buffer->drawSubset(static_cast<std::uint32_t>(subset.startTriangle),
                                     static_cast<std::uint32_t>(subset.triangleCount),
                                     static_cast<std::uint32_t>(subset.baseVertex));
            drawCounter = ordinary;
        }
        return;
    }
    float matrix[16];
    const Transform identity;
    // A rigid mesh is drawn as if it had a single bone, with an identity reference, so both paths
    // share setBones. A mesh without a transform node uses the identity for its world transform
    // too.
    boneMatrix(node.node ? *node.node->getWorld() : identity, identity, matrix);
    object.setBones(matrix, 1, 0);
    material.apply();
    drawCounter = &counters[1];
    mesh->buffer->draw();
    drawCounter = ordinary;
}

void ManagerImpWinDx9::drawMesh(const MeshNode& node, const NodeSet* nodes, const LightContext* lights,
                                std::uint32_t count) {
    const ObjectMaterialRecord* m = node.material;
    if (!m || !m->textures || !node.mesh) return;
    // Alpha testing does not count as blending here; it only picks a different alpha word later.
    const bool opaque = m->alpha == 255 && !m->forcedBlend;
    if (drawStage_ == 1 || drawStage_ == 2) {
        setDepthWord(D1);
        setAlphaWord(opaque && !m->alphaTest ? A0 : A1);
        shadow3D_->setFp32Color(drawStage_ == 2);
        shadow3D_->setObject(m, nullptr, node.mesh->vertexColour);
        drawNode(*shadow3D_, *shadow3D_, node, nodes);
        return;
    }
    if (drawStage_ != 0) {
        ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::ManagerImpWinDx9::drawMesh", u"Bad getDrawStage()");
        return;
    }
    float cube[24] = {};
    // Index of the last type 0 light found, or -1 when there is none.
    std::int32_t ambient = -1;
    if (!node.mesh->lit) {
        std::fill(cube, cube + 24, 1.0f);
    } else {
        float p[3] = {0, 0, 0};
        // The cube is worked out at one point for the whole mesh: the owner's position, else the
        // node's own, else the origin. Nodes drawn with the same owner are therefore lit from the
        // same place.
        TransformNode* owner = nodes && nodes->owner ? nodes->owner : node.node;
        if (owner) {
            const Transform* w = owner->getWorld();
            p[0] = w->position[0];
            p[1] = w->position[1];
            p[2] = w->position[2];
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            if (!lights || !lights[i].light) continue;
            const LightRecord& L = *lights[i].light;
            float c[4];
            for (int j = 0; j < 4; ++j) c[j] = L.ambient[j] * m->ambient[j];
            // Type 0 has no direction or distance: its colour goes equally to all six faces.
            if (L.type == 0) {
                for (int k = 0; k < 6; ++k)
                    for (int j = 0; j < 4; ++j) cube[4 * k + j] += c[j];
                ambient = static_cast<std::int32_t>(i);
                continue;
            }
            const float a = attenuation(L, p);
            for (float& v : c) v *= a;
            float d[3];
            if (L.type == 1) {
                d[0] = L.view[8];
                d[1] = L.view[9];
                d[2] = L.view[10];
            } else {
                float q[3];
                lightPosition(L, q);
                d[0] = p[0] - q[0];
                d[1] = p[1] - q[1];
                d[2] = p[2] - q[2];
                // A light at the mesh's own position has no direction, so it adds nothing to the
                // cube. It still gets its pass in the loop below.
                if (!normalizeVector3(d)) continue;
            }
            for (int k = 0; k < 6; ++k) {
                const float dot = d[0] * kAxes[k][0] + d[1] * kAxes[k][1] + d[2] * kAxes[k][2];
                // d runs from the light to the mesh, so faces turned against it gain most. A light
                // straight above has d = (0, -1, 0): the +y face gets weight 1, the four side
                // faces 0.5 and the -y face 0.
                const float weight = std::max(0.0f, 0.5f - 0.5f * dot);
                for (int j = 0; j < 4; ++j) cube[4 * k + j] += c[j] * weight;
            }
        }
    }
    // A non-negative ambient index implies that lights is not null, as the loop above sets it only
    // after that check.
    light3D_->setObject(m, ambient >= 0 ? &lights[ambient] : &defaultLight(), node.mesh->vertexColour);
    light3D_->setAmbientCube(cube);
    if (opaque) {
        setDepthWord(D1);
        setAlphaWord(m->alphaTest ? A1 : A0);
    } else {
        setAlphaWord(A2);
        setDepthWord(D1);
    }
    drawNode(*light3D_, *light3D_, node, nodes);
    // An unlit mesh is finished here: its cube was filled with ones and it takes no light passes.
    if (!node.mesh->lit) return;
    for (std::uint32_t j = 0; j < count; ++j) {
        // The light chosen as ambient was already handed to the base pass.
        if (static_cast<std::int32_t>(j) == ambient || !lights || !lights[j].light) continue;
        setDepthWord(D3);
        setAlphaWord(A3);
        addLight3D_->setObject(m, &lights[j], node.mesh->vertexColour);
        drawNode(*addLight3D_, *addLight3D_, node, nodes);
    }
}

}  // namespace hw3d
