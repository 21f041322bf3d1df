/*
 * Turns OBJ text into an engine mesh and moves such meshes to and from files through the one
 * routine MeshFileSerialize. CmsBuildFromObj first parses the text: geometry goes into a temporary
 * CmsObj, while attach points, spheres and covering boxes go straight into the mesh body. It then
 * lists the materials, encodes vertices and indices fragment by fragment, cuts the vertices into
 * blocks, and adds bone boxes or a shadow fragment. The plain material class takes its name from
 * one global string, which the two register functions set and the builder uses to create
 * materials. Writing and dumping take a body and data that a build or a read has filled.
 */
#include "tools/cms/cms_tool.h"

#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/scene/mesh_vertex_formats.h"
#include "engine/qvt/scene/skeleton.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <tuple>
#include <vector>

namespace {

// Shared by the register functions, the builder and CmsPlainMaterial_c. It is read at the time of
// use, so a new name also changes what existing plain materials report as their class.
std::string g_cmsMaterialClass = "k_diffuse";

// Adds no fields of its own, so AssignBase is all a clone needs to carry over.
class CmsPlainMaterial_c : public FXMaterial_c {
public:
    const char* GetClassName() const override { return g_cmsMaterialClass.c_str(); }
    FXMaterial_c* Clone() const override {
        auto* m = new CmsPlainMaterial_c;
        m->AssignBase(*this);
        return m;
    }
};

// Factory handed to the material registry; the class name is not passed in, so the global has to
// match the name registered.
FXMaterial_c* CmsCreatePlainMaterial() { return new CmsPlainMaterial_c; }

// Also carries colours as r, g, b and texture coordinates as x, y with z left at 0.
struct CmsVec3 {
    float x = 0, y = 0, z = 0;
};

// What the parser gathers before anything is encoded. The arrays positions, colours, hasColour and
// bones grow together, one entry per "v" line, so one position index serves them all.
struct CmsObj {
    std::vector<CmsVec3> positions;
    std::vector<CmsVec3> colours;
    std::vector<bool> hasColour;
    std::vector<std::array<std::uint8_t, 8>> bones;  // per position, when given
    std::vector<CmsVec3> texcoords;
    std::vector<CmsVec3> normals;
    // Zero-based indices into positions, texcoords and normals; t or n is -1 when the OBJ corner
    // leaves it out, and the encoder then uses a default.
    struct Corner {
        int v, t, n;
    };
    struct Face {
        std::vector<Corner> corners;
        // Index into fragments, fixed when the face is read.
        int fragment;
    };
    struct Fragment {
        std::string material;
        // Number of the vertex block the fragment falls in; it never goes down from one fragment
        // to the next, which the block splitting in CmsBuildFromObj relies on.
        int block;
    };
    std::vector<Face> faces;
    std::vector<Fragment> fragments;
};

// Rounds to the nearest integer and clamps to the 16-bit range, so a value too large sticks at the
// limit instead of wrapping: 40000 gives 32767.
std::int16_t CmsShort(double v) {
    const double r = std::nearbyint(v);
    return static_cast<std::int16_t>(std::clamp(r, -32768.0, 32767.0));
}

// Maps -1..1 onto 0..255. With the default rounding 0 becomes 127.5 and then 128, while -1 gives 0
// and 1 gives 255.
std::uint8_t CmsUnitByte(float v) {
    return static_cast<std::uint8_t>(std::clamp(std::nearbyint((v + 1.0f) * 0.5f * 255.0f), 0.0f, 255.0f));
}

// The top byte stays 0. The direction (0, 1, 0) has the bytes x 128, y 255, z 128 and packs to
// 0x0080FF80.
std::uint32_t CmsPackDirection(CmsVec3 d) {
    // Memory order b0 = z, b1 = y, b2 = x.
    return static_cast<std::uint32_t>(CmsUnitByte(d.z)) | static_cast<std::uint32_t>(CmsUnitByte(d.y)) << 8 |
           static_cast<std::uint32_t>(CmsUnitByte(d.x)) << 16;
}

CmsVec3 CmsCross(CmsVec3 a, CmsVec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// A zero vector has no direction, so it becomes the x axis rather than a division by zero.
CmsVec3 CmsNormalise(CmsVec3 a) {
    const float l = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    return l > 0 ? CmsVec3{a.x / l, a.y / l, a.z / l} : CmsVec3{1, 0, 0};
}

// Reads line by line and stops at the first bad one, which may leave obj and body partly filled.
// Unknown keys are passed over. Face indices are checked against what has been read so far, so a
// position, texture coordinate or normal must stand above the faces that use it.
bool CmsParseObj(const std::string& text, CmsObj& obj, std::string& error, CmsOptions_t& opts, MeshFileBody_t& body) {
    std::istringstream in(text);
    std::string line;
    int line_no = 0;
    int block = 0;
    // Tells whether the current block has had a "usemtl" or a face. A "g" line moves to the next
    // block only then, so a leading "g" does not leave an empty block 0. For "g a, usemtl m, f, g
    // b, f" the first face lands in block 0 and the second in block 1.
    bool block_used = false;
    std::array<std::uint8_t, 8> pending_bones{};
    bool have_pending_bones = false;
    const auto fail = [&](const std::string& what) {
        error = "line " + std::to_string(line_no) + ": " + what;
        return false;
    };
    while (std::getline(in, line)) {
        // Counted before blank and comment lines are skipped, so error messages give the true line
        // of the text.
        ++line_no;
        std::istringstream ls(line);
        std::string key;
        if (!(ls >> key) || key[0] == '#') continue;
        if (key == "v") {
            CmsVec3 p, c{1, 1, 1};
            if (!(ls >> p.x >> p.y >> p.z)) return fail("a position needs three numbers");
            // A colour counts only when all three numbers are there; a partial one is dropped and
            // the position becomes white.
            const bool coloured = static_cast<bool>(ls >> c.x >> c.y >> c.z);
            obj.positions.push_back(p);
            obj.colours.push_back(coloured ? c : CmsVec3{1, 1, 1});
            obj.hasColour.push_back(coloured);
            // A position without its own "vb" line hangs fully on slot 0 (weight 255). The pending
            // values are used up by one position and do not carry on to the next.
            obj.bones.push_back(have_pending_bones ? pending_bones : std::array<std::uint8_t, 8>{0, 0, 0, 0, 255, 0, 0, 0});
            have_pending_bones = false;
        } else if (key == "vb") {
            for (auto& b : pending_bones) {
                int v;
                if (!(ls >> v) || v < 0 || v > 255) return fail("vb needs eight values 0..255");
                b = static_cast<std::uint8_t>(v);
            }
            have_pending_bones = true;
        } else if (key == "vt") {
            CmsVec3 t;
            if (!(ls >> t.x >> t.y)) return fail("a texture coordinate needs two numbers");
            obj.texcoords.push_back(t);
        } else if (key == "vn") {
            CmsVec3 n;
            if (!(ls >> n.x >> n.y >> n.z)) return fail("a normal needs three numbers");
            obj.normals.push_back(CmsNormalise(n));
        } else if (key == "usemtl") {
            std::string name;
            ls >> name;
            // Starts a new fragment even when the name repeats; equal names are merged into one
            // material later, but the fragments stay apart.
            obj.fragments.push_back({name, block});
            block_used = true;
        } else if (key == "g" || key == "o") {
            if (block_used) ++block;
            block_used = false;
            // A new group keeps the current material, so faces after "g" need no new "usemtl". If
            // a "usemtl" does follow, this fragment stays without faces and the builder drops it.
            if (!obj.fragments.empty()) obj.fragments.push_back({obj.fragments.back().material, block});
        } else if (key == "f") {
            // Faces before any "usemtl" get a material named "default".
            if (obj.fragments.empty()) obj.fragments.push_back({"default", block});
            block_used = true;
            CmsObj::Face face{{}, static_cast<int>(obj.fragments.size() - 1)};
            std::string corner;
            while (ls >> corner) {
                // 0 stands for a part left out, since OBJ indices start at 1. The corner "3//5"
                // reads as 3, 0, 5 and is stored as 2, -1, 4. Negative (relative) indices are
                // refused.
                int idx[3] = {0, 0, 0};
                int slot = 0;
                std::string part;
                std::istringstream cs(corner);
                while (slot < 3 && std::getline(cs, part, '/')) {
                    if (!part.empty()) idx[slot] = std::stoi(part);
                    ++slot;
                }
                if (idx[0] <= 0 || idx[0] > static_cast<int>(obj.positions.size()))
                    return fail("face corner '" + corner + "' names no position");
                if (idx[1] < 0 || idx[1] > static_cast<int>(obj.texcoords.size()) || idx[2] < 0 ||
                    idx[2] > static_cast<int>(obj.normals.size()))
                    return fail("face corner '" + corner + "' names a missing texture coordinate or normal");
                face.corners.push_back({idx[0] - 1, idx[1] - 1, idx[2] - 1});
            }
            if (face.corners.size() < 3) return fail("a face needs three corners");
            obj.faces.push_back(face);
        } else if (key == "attach") {
            int slot;
            MeshAttachPoint_t p;
            if (!(ls >> slot >> p.bone >> p.position[0] >> p.position[1] >> p.position[2] >> p.rotation[0] >>
                  p.rotation[1] >> p.rotation[2] >> p.scale) ||
                slot < 0 || slot >= kMeshAttachPoints)
                return fail("attach needs a slot 0..8, a bone, position, rotation and scale");
            body.attach[slot] = p;
        } else if (key == "sphere") {
            int kind;
            BoundSphere_t s{};
            if (!(ls >> kind >> s.centre.x >> s.centre.y >> s.centre.z >> s.radius) || kind < 0 || kind > 2)
                return fail("sphere needs a kind 0..2, a centre and a radius");
            s.centre.w = 1.0f;
            MeshTables_t& t = *body.tables;
            std::size_t at = 0;
            // Spheres lie grouped by kind, and sphereCounts holds the three counts followed by the
            // total. The new sphere goes after the last one of its kind: with counts 2, 1, 0 a
            // sphere of kind 0 goes in at index 2, ahead of the one of kind 1.
            for (int k = 0; k <= kind; ++k) at += t.sphereCounts[k];
            if (t.sphereCounts[3] == 255) return fail("at most 255 spheres");
            t.spheres.insert(t.spheres.begin() + static_cast<std::ptrdiff_t>(at), s);
            ++t.sphereCounts[kind];
            ++t.sphereCounts[3];
        } else if (key == "cover") {
            int part;
            BoundingBox_t b{};
            if (!(ls >> part >> b.min.x >> b.min.y >> b.min.z >> b.max.x >> b.max.y >> b.max.z) || part < 0 ||
                part > 31)
                return fail("cover needs a part 0..31 and a box");
            b.min.w = b.max.w = 1.0f;
            MeshTables_t& t = *body.tables;
            // Boxes are grouped by part in the same way, and parts skipped over get a count of 0.
            // After one box each for parts 0 and 2 the counts are 1, 0, 1, and another box for
            // part 0 goes in at index 1.
            if (t.coverCounts.size() <= static_cast<std::size_t>(part)) t.coverCounts.resize(part + 1, 0);
            std::size_t at = 0;
            for (int p = 0; p <= part; ++p) at += t.coverCounts[p];
            t.coverBoxes.insert(t.coverBoxes.begin() + static_cast<std::ptrdiff_t>(at), b);
            ++t.coverCounts[part];
            body.partsMask |= 1u << part;
        }
    }
    (void)opts;
    // Reported with the number of the last line, as the whole text has been read by then.
    if (obj.faces.empty()) return fail("no faces");
    return true;
}

// One vertex of the engine format from an OBJ corner.
void CmsEncodeVertex(const CmsObj& obj, const CmsObj::Corner& c, const VertexFormat_t& f, std::int32_t format,
                     float scale, std::uint8_t* out) {
    // Clears padding and fields that are not written below, so equal input gives equal bytes.
    std::memset(out, 0, static_cast<std::size_t>(f.stride));
    const CmsVec3 p = obj.positions[c.v];
    if (f.decoder == VertexDecoder::Float) {
        const float xyz[3] = {p.x, p.y, p.z};
        std::memcpy(out, xyz, 12);
    } else {
        const bool skinned = f.decoder == VertexDecoder::Skinned;
        // At scale 512 a static 0 is stored as 256 and a static 1 as 512; a skinned 0.5 is stored
        // as 256. CmsShort clamps the result, so at that scale static coordinates hold from -129
        // to just under 127 and skinned ones from -64 to just under 64. The fourth short carries
        // the scale itself.
        const auto enc = [&](float v) { return CmsShort(skinned ? v * scale : (v + 1.0) * scale / 2.0); };
        const std::int16_t xyzw[4] = {enc(p.x), enc(p.y), enc(p.z), static_cast<std::int16_t>(scale)};
        std::memcpy(out, xyzw, 8);
    }
    const CmsVec3 n = c.n >= 0 ? obj.normals[c.n] : CmsVec3{0, 1, 0};
    // The position fills the first bytes, so a normal cannot start at offset 0.
    if (f.normalOffset > 0) {
        const std::uint32_t w = CmsPackDirection(n);
        std::memcpy(out + f.normalOffset, &w, 4);
    }
    if (format == 1 || format == 2 || format == 6) {
        // Any frame around the normal.
        const CmsVec3 up = std::fabs(n.y) < 0.9f ? CmsVec3{0, 1, 0} : CmsVec3{1, 0, 0};
        // The helper axis switches to x when the normal lies near y, because the cross product of
        // nearly parallel vectors has no reliable direction. For the default normal (0, 1, 0) the
        // helper is (1, 0, 0), which gives the tangent (0, 0, 1) and the binormal (1, 0, 0).
        const CmsVec3 t = CmsNormalise(CmsCross(up, n));
        const CmsVec3 b = CmsCross(n, t);
        const std::uint32_t tw = CmsPackDirection(t);
        const std::uint32_t bw = CmsPackDirection(b);
        std::memcpy(out + f.normalOffset + 4, &tw, 4);
        std::memcpy(out + f.normalOffset + 8, &bw, 4);
    }
    if (f.texcoordOffset >= 0) {
        const CmsVec3 t = c.t >= 0 ? obj.texcoords[c.t] : CmsVec3{};
        // One unit of u or v is 2048 steps, so the clamp leaves a range from -16 to just under 16.
        // A corner without a texture coordinate gets 0, 0.
        const std::int16_t uv[2] = {CmsShort(t.x * 2048.0), CmsShort(t.y * 2048.0)};
        std::memcpy(out + f.texcoordOffset, uv, 4);
    }
    if (f.boneIndexOffset >= 0) {
        // The first four bytes are slots and the last four weights. Slot 5 is stored as 15, and
        // slots above 16 are held at 48. The weights are copied as they are, with no scaling to a
        // sum of 255.
        const auto& b = obj.bones[c.v];
        // In memory a bone slot is three times the palette slot.
        for (int k = 0; k < 4; ++k) out[f.boneIndexOffset + k] = static_cast<std::uint8_t>(std::min(b[k] * 3, 48));
        std::memcpy(out + f.boneWeightOffset, b.data() + 4, 4);
    }
    if (f.extraOffset >= 0) {
        const CmsVec3 col = obj.colours[c.v];
        const auto byte = [](float v) { return static_cast<std::uint32_t>(std::clamp(std::nearbyint(v * 255.0f), 0.0f, 255.0f)); };
        // Alpha is always full. The colour (1, 0.5, 0) gives 0xFFFF8000.
        const std::uint32_t argb = 0xFF000000u | byte(col.x) << 16 | byte(col.y) << 8 | byte(col.z);
        std::memcpy(out + f.extraOffset, &argb, 4);
    }
}

}  // namespace

// Looks for the class by creating an instance, which has to be released again. Calling it
// repeatedly is harmless: once the class is registered, later calls find it and return.
void CmsRegisterMaterialClass(const char* className) {
    if (FXMaterial_c* existing = FXMaterialCreateByName(className)) {
        existing->Release();
        return;
    }
    g_cmsMaterialClass = className;
    FXMaterialRegisterClass(className, CmsCreatePlainMaterial);
}

void CmsForcePlainMaterialClass(const char* className) {
    g_cmsMaterialClass = className;
    FXMaterialRegisterClass(className, CmsCreatePlainMaterial);
}

bool CmsBuildFromObj(const std::string& objText, const CmsOptions_t& options, MeshFileBody_t& body,
                     MeshFileMemory_c& data, std::string& error) {
    VertexFormatsInit();
    CmsRegisterMaterialClass(g_cmsMaterialClass.c_str());
    // Must come before the parse, which writes attach points, spheres, covering boxes and the
    // parts mask directly into body.
    body.Clear();
    data = MeshFileMemory_c{};
    const VertexFormat_t* f = VertexFormatGet(options.format);
    if (f == nullptr || options.format == 2 || options.format == 3 || options.format == 8 || options.format == 17) {
        error = "engine vertex format " + std::to_string(options.format) + " has no file form";
        return false;
    }
    const bool skinned = f->decoder == VertexDecoder::Skinned;
    if (skinned && (options.bones < 1 || options.bones > 256)) {
        error = "a skinned format needs --bones 1..256";
        return false;
    }
    CmsObj obj;
    CmsOptions_t opts = options;
    if (!CmsParseObj(objText, obj, error, opts, body)) return false;

    body.flags = options.extraFlags | (skinned ? MeshFlag_Skinned : 0u) | (options.tiled ? MeshFlag_Tiled : 0u);
    if (options.packScale != 512.0f) body.flags |= MeshFlag_PackScale;
    body.packScale = options.packScale;
    std::memcpy(body.tileParams, options.tileParams, sizeof body.tileParams);
    if (skinned) {
        body.skeleton = std::make_shared<Skeleton_c>();
        body.skeleton->Allocate(options.bones);
        for (std::int32_t i = 0; i < options.bones; ++i) {
            std::snprintf(body.skeleton->bones[i].name, sizeof body.skeleton->bones[i].name, "bone%02d", i + 1);
            // The bones form one chain: the first is the root with parent -1, and each later one
            // hangs on the bone before it. Names and parents have to be set before DeriveFromNames
            // runs.
            body.skeleton->bones[i].parent = i - 1;
        }
        body.skeleton->DeriveFromNames();
    }

    // Materials by first use.
    std::map<std::string, std::uint32_t> material_index;
    // emplace succeeds only for a name not seen before, so fragments using a, b, a get material
    // indices 0, 1, 0. Fragments that turn out to have no faces still add their material.
    for (const CmsObj::Fragment& fr : obj.fragments)
        if (material_index.emplace(fr.material, static_cast<std::uint32_t>(body.materials.size())).second) {
            FXMaterial_c* m = FXMaterialCreateByName(g_cmsMaterialClass.c_str());
            std::snprintf(m->name, sizeof m->name, "%s", fr.material.c_str());
            body.materials.push_back(m);
        }

    // Fragments with faces, each with its own contiguous vertices.
    std::vector<std::uint8_t> vertices;
    std::vector<std::uint16_t> indices;
    std::vector<std::uint32_t> block_start;
    const std::size_t stride = static_cast<std::size_t>(f->stride);
    std::uint32_t vertex_total = 0;
    int current_block = -1;
    for (std::size_t fi = 0; fi < obj.fragments.size(); ++fi) {
        const CmsObj::Fragment& src = obj.fragments[fi];
        // Corners with the same position, texture coordinate and normal share one vertex, but only
        // inside this fragment. The map starts empty for the next one, which keeps each fragment's
        // vertices contiguous.
        std::map<std::tuple<int, int, int>, std::uint32_t> local;
        MeshFragment_t frag;
        frag.format = options.format;
        frag.material = material_index[src.material];
        frag.firstIndex = static_cast<std::uint32_t>(indices.size());
        frag.influences = skinned ? 4 : 1;
        // Palette slot s stands for bone s + 1, and slots past the last bone fall back to bone 0.
        // With 4 bones, slots 0 to 2 give bones 1 to 3 and the rest give 0.
        if (skinned)
            for (int s = 0; s < 16; ++s)
                frag.boneMap[s] = s + 1 < options.bones ? static_cast<std::uint8_t>(s + 1) : 0;
        // Fragments of one block follow each other, so a change of number marks the start of a new
        // block.
        if (options.tiled && src.block != current_block) {
            current_block = src.block;
            block_start.push_back(vertex_total);
        }
        // The vertex that relative indices count from: the block's start when tiled, otherwise the
        // fragment's own first vertex. In an untiled fragment starting at vertex 100, vertex 105
        // is stored as 5 with firstVertex 100 from version 4.7 on, and as 105 with firstVertex 0
        // before that.
        const std::uint32_t base = options.tiled ? block_start.back() : vertex_total;
        // Untiled files before 4.7 store absolute indices.
        const bool relative = options.tiled || options.version >= 0x00040007u;
        bool any = false;
        for (const CmsObj::Face& face : obj.faces) {
            if (face.fragment != static_cast<int>(fi)) continue;
            any = true;
            std::uint32_t corner_index[3];
            // Fans the polygon around its first corner: corners 0 1 2 3 give the triangles 0 1 2
            // and 0 2 3.
            for (std::size_t k = 2; k < face.corners.size(); ++k) {
                const CmsObj::Corner tri[3] = {face.corners[0], face.corners[k - 1], face.corners[k]};
                for (int j = 0; j < 3; ++j) {
                    const auto key = std::make_tuple(tri[j].v, tri[j].t, tri[j].n);
                    auto it = local.find(key);
                    if (it == local.end()) {
                        it = local.emplace(key, vertex_total++).first;
                        // vertices grows by one stride each time vertex_total goes up, so a vertex
                        // number times the stride is its byte offset. The output pointer is taken
                        // after the resize, which may move the buffer.
                        vertices.resize(vertices.size() + stride);
                        CmsEncodeVertex(obj, tri[j], *f, options.format, options.packScale,
                                        vertices.data() + vertices.size() - stride);
                    }
                    corner_index[j] = it->second - (relative ? base : 0);
                    // Indices are 16 bits wide, so 65535 is the last usable one. The limit applies
                    // per block when tiled, per fragment in untiled files from 4.7 on, and to the
                    // whole mesh in older ones.
                    if (corner_index[j] > 0xFFFF) {
                        error = "more than 65536 vertices in one index range";
                        return false;
                    }
                    indices.push_back(static_cast<std::uint16_t>(corner_index[j]));
                }
            }
        }
        if (!any) continue;
        frag.indexCount = static_cast<std::uint32_t>(indices.size()) - frag.firstIndex;
        frag.firstVertex = relative ? base : 0;
        frag.tileValue = options.tiled ? static_cast<std::uint32_t>(block_start.size() - 1) : 0;
        body.fragments.push_back(frag);
    }
    body.vertexCount = vertex_total;
    body.indexCount = static_cast<std::uint32_t>(indices.size());
    if (options.tiled) {
        data.vertexBlocks.resize(block_start.size());
        for (std::size_t b = 0; b < block_start.size(); ++b) {
            // A block ends where the next one starts, and the last ends at the vertex total:
            // starts 0 and 120 with 300 vertices give 0..119 and 120..299.
            const std::size_t end = b + 1 < block_start.size() ? block_start[b + 1] : vertex_total;
            data.vertexBlocks[b].assign(vertices.begin() + static_cast<std::ptrdiff_t>(block_start[b] * stride),
                                        vertices.begin() + static_cast<std::ptrdiff_t>(end * stride));
        }
        // A third tile parameter of 0 means it was not given, and the number of blocks takes its
        // place.
        if (options.tileParams[2] == 0) body.tileParams[2] = static_cast<std::uint32_t>(block_start.size());
    } else {
        data.vertexBlocks.assign(1, std::move(vertices));
    }
    data.indices.resize(indices.size() * 2);
    std::memcpy(data.indices.data(), indices.data(), data.indices.size());

    if (skinned) {
        // One bone box per bone: the box of the positions whose first slot
        // is that bone, then the bone's number.
        MeshTables_t& t = *body.tables;
        t.boneBoxes.assign(static_cast<std::size_t>(options.bones), MeshBoneBox_t{});
        for (std::int32_t b = 0; b < options.bones; ++b) {
            // Starts inside out so that the first position sets both ends. A bone that no position
            // names first keeps this inverted box, with its minimum above its maximum.
            float box[8] = {1e30f, 1e30f, 1e30f, 1.0f, -1e30f, -1e30f, -1e30f, 1.0f};
            for (std::size_t v = 0; v < obj.positions.size(); ++v) {
                if (obj.bones[v][0] != b) continue;
                const CmsVec3 p = obj.positions[v];
                box[0] = std::min(box[0], p.x), box[1] = std::min(box[1], p.y), box[2] = std::min(box[2], p.z);
                box[4] = std::max(box[4], p.x), box[5] = std::max(box[5], p.y), box[6] = std::max(box[6], p.z);
            }
            std::memcpy(t.boneBoxes[b].data, box, sizeof box);
            t.boneBoxes[b].word = static_cast<std::uint32_t>(b);
        }
    }

    if (options.shadow && !skinned) {
        // All triangles as one shadow fragment in the shadow vertex format.
        const VertexFormat_t& sf = *VertexFormatGet(3);
        // Shadow corners are not shared: every triangle corner gets its own vertex and the indices
        // simply count up, so the vertex and index counts are equal.
        std::vector<std::uint16_t> sidx;
        data.shadowVertices.clear();
        BoundingBox_t box{{1e30f, 1e30f, 1e30f, 1}, {-1e30f, -1e30f, -1e30f, 1}};
        for (const CmsObj::Face& face : obj.faces)
            for (std::size_t k = 2; k < face.corners.size(); ++k)
                for (const CmsObj::Corner& c : {face.corners[0], face.corners[k - 1], face.corners[k]}) {
                    const std::size_t at = data.shadowVertices.size();
                    data.shadowVertices.resize(at + static_cast<std::size_t>(sf.stride));
                    CmsEncodeVertex(obj, c, sf, 3, options.packScale, data.shadowVertices.data() + at);
                    const CmsVec3 p = obj.positions[c.v];
                    box.min.x = std::min(box.min.x, p.x), box.min.y = std::min(box.min.y, p.y);
                    box.min.z = std::min(box.min.z, p.z), box.max.x = std::max(box.max.x, p.x);
                    box.max.y = std::max(box.max.y, p.y), box.max.z = std::max(box.max.z, p.z);
                    sidx.push_back(static_cast<std::uint16_t>(sidx.size()));
                }
        body.hasShadow = true;
        body.shadowVertexCount = static_cast<std::uint32_t>(sidx.size());
        body.shadowIndexCount = static_cast<std::uint32_t>(sidx.size());
        data.shadowIndices.resize(sidx.size() * 2);
        std::memcpy(data.shadowIndices.data(), sidx.data(), data.shadowIndices.size());
        MeshFragment_t sfrag;
        sfrag.format = 3;
        sfrag.indexCount = body.shadowIndexCount;
        sfrag.vertexEnd = body.shadowVertexCount;
        sfrag.box = box;
        body.shadowFragments.push_back(sfrag);
    }
    // The parts mask of a mesh without part assignment: part 0, unless
    // covering boxes name others.
    if (body.partsMask == 0 && !body.tables->coverBoxes.empty()) body.partsMask = 1;
    return true;
}

bool CmsWriteFile(const std::string& path, std::uint32_t version, MeshFileBody_t& body, MeshFileMemory_c& data) {
    Writeable_c out(path.c_str(), version);
    if (!out.Open()) return false;
    const bool ok = MeshFileSerialize(out, body, data);
    // Close stands first so that the file is closed even when serializing failed; the other order
    // would skip it.
    return out.Close() && ok;
}

bool CmsReadFile(const std::string& path, MeshFileBody_t& body, MeshFileMemory_c& data, std::uint32_t* version) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Readable_c archive(bytes.data(), static_cast<std::uint32_t>(bytes.size()), path.c_str(), kMeshFileVersion);
    if (!archive.Open()) return false;
    // Set as soon as the archive opens, so the caller has the version even if the sections are
    // then refused. Up to this point body and data still hold their old contents.
    if (version != nullptr) *version = archive.GetVersion();
    body.Clear();
    data = MeshFileMemory_c{};
    if (!MeshFileSerialize(archive, body, data)) return false;
    // The file keeps no parts mask, only as many covering-box counts as the
    // highest part had; writing again needs that highest part.
    const std::size_t parts = body.tables->coverCounts.size();
    // Three counts mean the highest part was 2, which sets bit 2 (0x4).
    if (parts != 0) body.partsMask |= 1u << (parts - 1);
    return true;
}

std::string CmsDump(const MeshFileBody_t& body, const MeshFileMemory_c& data, std::uint32_t version) {
    std::ostringstream o;
    char line[256];
    std::snprintf(line, sizeof line, "version %u.%u flags 0x%x pack scale %g\n", version >> 16, version & 0xFFFF,
                  body.flags, static_cast<double>(body.packScale));
    o << line;
    o << "bones " << (body.skeleton ? body.skeleton->GetBoneCount() : 0) << " materials " << body.materials.size()
      << " fragments " << body.fragments.size() << " vertices " << body.vertexCount << " indices " << body.indexCount
      << " blocks " << body.blockFirst.size() << "\n";
    for (std::size_t i = 0; i < body.materials.size(); ++i)
        o << "material " << i << " " << body.materials[i]->GetClassName() << " '" << body.materials[i]->name << "'\n";
    for (std::size_t i = 0; i < body.fragments.size(); ++i) {
        const MeshFragment_t& f = body.fragments[i];
        o << "fragment " << i << " format " << f.format << " material " << f.material << " first index "
          << f.firstIndex << " index count " << f.indexCount << " first vertex " << f.firstVertex << " block "
          << f.vertexBuffer << " influences " << f.influences << "\n";
    }
    // All blocks are decoded with the format of the first fragment, so a mesh without fragments
    // lists no positions. An unknown format gives a vertex count of 0, which keeps vf from being
    // used when it is null.
    for (std::size_t b = 0; b < data.vertexBlocks.size() && !body.fragments.empty(); ++b) {
        const std::int32_t format = body.fragments[0].format;
        const VertexFormat_t* vf = VertexFormatGet(format);
        const std::size_t n = vf ? data.vertexBlocks[b].size() / static_cast<std::size_t>(vf->stride) : 0;
        for (std::size_t v = 0; v < n && v < 4; ++v) {
            const Vec4_t p = VertexGetPosition(format, data.vertexBlocks[b].data() + v * vf->stride, body.packScale);
            std::snprintf(line, sizeof line, "block %zu vertex %zu position %.4f %.4f %.4f\n", b, v,
                          static_cast<double>(p.x), static_cast<double>(p.y), static_cast<double>(p.z));
            o << line;
        }
    }
    const MeshTables_t& t = *body.tables;
    o << "bone boxes " << t.boneBoxes.size() << " shadow " << (body.hasShadow ? body.shadowFragments.size() : 0)
      << " spheres " << t.spheres.size() << " covering boxes " << t.coverBoxes.size() << "\n";
    return o.str();
}
