/*
 * Keeps a table of named material parts, sorts a mesh's materials into them, and runs console
 * commands that edit one cloned mesh. A part's identity is its index in g_meshParts, and the boxes
 * given by patch_box are filed under that same index. AssignParts writes the index into each
 * material, and TakeCoveringBoxes then reads it to copy the matching boxes into the mesh's tables,
 * so it has to run second. The patch commands share g_patchTarget: clone_parent creates it, and
 * the commands that edit it fail until it exists. The sphere commands also share g_sphereCursor,
 * so the count command comes before the spheres.
 */
#include "engine/qvt/scene/mesh_parts.h"

#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/data/warehouse.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/mesh_vertex_formats.h"
#include "engine/qvt/scene/skeleton.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Upper limit on the part indices patch_box accepts; a part at index 128 or above can exist in the
// table but cannot be given boxes.
constexpr std::int32_t kPatchBoxLists = 128;

// The position in this vector is the part index stored in materials, so reordering rows changes
// what a stored index means.
std::vector<MeshPart_t> g_meshParts;
// Outer index is the part index. It stays empty until the first patch_box, which sizes it to
// kPatchBoxLists, so readers must check its size.
std::vector<std::vector<BoundingBox_t>> g_patchBoxes;
// Holds one reference, given up when clone_parent replaces the target or MeshPartsRelease runs.
Mesh_c* g_patchTarget = nullptr;
// Index of the sphere the next patch_static_cs will fill. It goes back to 0 with a new target, a
// new sphere count or a release.
std::int32_t g_sphereCursor = 0;

// The name comes from an array no longer than the part's (a table row's
// key, a literal), so it always fits whole.
template <std::size_t N>
MeshPart_t MeshPartMake(const char (&name)[N], std::uint32_t flags) {
    // Value initialization zeroes the whole name field, and the copy below takes at most N - 1
    // characters, so the name ends in a zero even when the source array has none.
    MeshPart_t p{};
    static_assert(N <= sizeof p.name, "a mesh part name longer than the part's field would be cut");
    std::memcpy(p.name, name, strnlen(name, N - 1));
    p.flags = flags;
    return p;
}

void MeshPartsEnsureDefault() {
    // Lookups call this first, so index 0 exists even before the table is built or after it is
    // released. The flags are 4 | 16 = 20.
    if (g_meshParts.empty()) g_meshParts.push_back(MeshPartMake("default", MeshPart_Outdoor | MeshPart_FloorOutdoor));
}

std::uint32_t MeshPartWordFlag(const std::string& word) {
    static const std::pair<const char*, std::uint32_t> kWords[] = {
        {"roof", MeshPart_Roof},
        {"indoor", MeshPart_Indoor},
        {"outdoor", MeshPart_Outdoor},
        {"floor_indoor", MeshPart_FloorIndoor},
        {"floor_outdoor", MeshPart_FloorOutdoor},
        {"transparent", MeshPart_Transparent},
        {"landscape", MeshPart_Landscape}};
    for (const auto& w : kWords)
        if (word == w.first) return w.second;
    // Zero stands for an unknown word; the caller warns about it, and OR-ing it in changes
    // nothing.
    return 0;
}

// The target's own tables, copied first when a parent shares them.
MeshTables_t& MeshPartsOwnTables(Mesh_c& mesh) {
    // Once copied, the use count is 1 and later commands edit in place. A reference taken from
    // body.tables before this call may still point at the shared set.
    if (mesh.body.tables.use_count() > 1) mesh.body.tables = std::make_shared<MeshTables_t>(*mesh.body.tables);
    return *mesh.body.tables;
}

// Commands that change the patch target need one.
bool MeshPartsNeedTarget(const char* command) {
    if (g_patchTarget != nullptr) return true;
    QXE_LOG(zv::LOG_ERROR, u"rmesh", "%s: no mesh to patch (run clone_parent first)", command);
    return false;
}

// Starts a patch session. The old target is let go only after the new source has been acquired, so
// a name that is too long or a mesh that can't be acquired leaves the old target in place.
class ConCmd_clone_parent_c : public ConsoleCommand_c {
public:
    ConCmd_clone_parent_c() : ConsoleCommand_c("clone_parent", "s") { description_ = "[filename] // source mesh name"; }
    void Execute(const ConsoleArgs_c& args, bool& result) override {
        const char* name = args.GetString(0);
        // The name is kept for the reports of later commands; one it would
        // not hold whole is refused rather than reported cut.
        if (std::strlen(name) >= sizeof g_currentMeshName) {
            QXE_LOG(zv::LOG_ERROR, u"rmesh", "clone_parent: mesh name of %zu characters is longer than %zu: '%.40s...'",
                    std::strlen(name), sizeof g_currentMeshName - 1, name);
            result = false;
            return;
        }
        // The + 1 copies the terminator too; the length check above used >= to keep room for it.
        std::memcpy(g_currentMeshName, name, std::strlen(name) + 1);
        Mesh_c* source = MeshAcquire(name, 0);
        if (source == nullptr) {
            QXE_LOG(zv::LOG_ERROR, u"rmesh", "clone_parent: can't lock mesh '%s'", name);
            result = false;
            return;
        }
        if (g_patchTarget != nullptr) g_patchTarget->Release();
        g_patchTarget = new Mesh_c;
        g_patchTarget->CloneFrom(source);
        // Gives back the reference from MeshAcquire. Tables the clone shares with the source stay
        // alive through their shared_ptr.
        source->Release();
        g_sphereCursor = 0;
        result = true;
    }
};

// Replaces the target's skeleton with one read from a file. The new skeleton is filled on its own
// and assigned only after reading, so the old one is not overwritten piece by piece.
class ConCmd_clone_skeleton_c : public ConsoleCommand_c {
public:
    ConCmd_clone_skeleton_c() : ConsoleCommand_c("clone_skeleton", "s") {
        description_ = "[filename] // file with skeleton to import";
    }
    void Execute(const ConsoleArgs_c& args, bool& result) override {
        result = false;
        if (!MeshPartsNeedTarget("clone_skeleton")) return;
        Mesh_c& t = *g_patchTarget;
        t.body.flags &= ~MeshFlag_CloneSkeleton;
        auto skeleton = std::make_shared<Skeleton_c>();
        File_c* f = FileOpenByName(args.GetString(0));
        bool read = false;
        if (f != nullptr && f->GetData() != nullptr) {
            Readable_c in(f->GetData(), f->GetSize(), f->GetName(), kMeshFileVersion);
            read = in.Open() && skeleton->Serialize(&in);
        }
        FileClose(f);
        // A missing file, absent data, a failed open and a failed parse all end here as a fatal
        // error, unlike the other commands, which log and return false. The mesh named is the one
        // last given to clone_parent.
        if (!read) FatalError("Skeleton_c::Serialize(): no known label found. Mesh: %s", g_currentMeshName);
        t.body.skeleton = skeleton;
        result = true;
    }
};

class ConCmd_patch_bone_flags_c : public ConsoleCommand_c {
public:
    ConCmd_patch_bone_flags_c() : ConsoleCommand_c("patch_bone_flags", "nn") {
        description_ = "[bone-index] [bone-flags] // set bone flags";
    }
    void Execute(const ConsoleArgs_c& args, bool& result) override {
        result = false;
        if (!MeshPartsNeedTarget("patch_bone_flags")) return;
        const std::int32_t i = args.GetInt(0);
        const auto f = static_cast<std::uint32_t>(args.GetInt(1));
        Skeleton_c* s = g_patchTarget->body.skeleton.get();
        // A target without a skeleton gets the same report as an index out of range.
        if (s == nullptr || i < 0 || i >= s->GetBoneCount()) {
            QXE_LOG(zv::LOG_ERROR, u"rmesh", "patch_bone_flags: no bone %d", i);
            return;
        }
        std::uint32_t& word = s->bones[i].flags;
        // The upper-body bit is kept from the bone and cannot be changed by this command; every
        // other bit comes from the argument. A bone with only that bit set, patched with 0,
        // therefore keeps just that bit.
        word = (word & BoneFlag_UpperBody) | (f & ~static_cast<std::uint32_t>(BoneFlag_UpperBody));
        result = true;
    }
};

// Sets the three group sizes and makes room for that many spheres. Run it before patch_static_cs,
// since it discards the spheres already there and rewinds the cursor.
class ConCmd_patch_static_cs_count_c : public ConsoleCommand_c {
public:
    ConCmd_patch_static_cs_count_c() : ConsoleCommand_c("patch_static_cs_count", "nnn") {
        description_ = "[attackers] [attackerreceivers] [receivers] // static collision spheres counts";
    }
    void Execute(const ConsoleArgs_c& args, bool& result) override {
        result = false;
        if (!MeshPartsNeedTarget("patch_static_cs_count")) return;
        MeshTables_t& t = MeshPartsOwnTables(*g_patchTarget);
        for (int k = 0; k < 3; ++k) t.sphereCounts[k] = static_cast<std::uint8_t>(args.GetInt(k));
        // The total is stored in a byte like the group counts, so the three together must not
        // exceed 255. Counts 2, 3 and 4 give 9, and nine reset spheres follow below.
        t.sphereCounts[3] = static_cast<std::uint8_t>(t.sphereCounts[0] + t.sphereCounts[1] + t.sphereCounts[2]);
        BoundSphere_t reset;
        BoundSphere_Reset(&reset);
        t.spheres.assign(t.sphereCounts[3], reset);
        g_sphereCursor = 0;
        result = true;
    }
};

// Fills the spheres in call order. The group a sphere falls in follows only from its position
// against the counts, so the calls must come in the order of the three groups.
class ConCmd_patch_static_cs_c : public ConsoleCommand_c {
public:
    ConCmd_patch_static_cs_c() : ConsoleCommand_c("patch_static_cs", "nnnn") {
        description_ = "[x] [y] [z] [range] // set static collision sphere";
    }
    void Execute(const ConsoleArgs_c& args, bool& result) override {
        result = false;
        if (!MeshPartsNeedTarget("patch_static_cs")) return;
        MeshTables_t& t = MeshPartsOwnTables(*g_patchTarget);
        if (g_sphereCursor >= static_cast<std::int32_t>(t.spheres.size())) {
            QXE_LOG(zv::LOG_ERROR, u"rmesh", "patch_static_cs: more spheres than the %zu counted", t.spheres.size());
            return;
        }
        // The cursor moves only after the bounds check, so a refused call leaves it where it was.
        BoundSphere_t& s = t.spheres[static_cast<std::size_t>(g_sphereCursor++)];
        s.centre = Vec4_t{args.GetFloat(0), args.GetFloat(1), args.GetFloat(2), 1.0f};
        s.radius = args.GetFloat(3);
        result = true;
    }
};

// Sets the transform of one attach point, then resolves the bone argument in one of two ways,
// depending on whether the target has a skeleton.
class ConCmd_patch_attach_c : public ConsoleCommand_c {
public:
    ConCmd_patch_attach_c() : ConsoleCommand_c("patch_attach", "nsnnnnnnn") {
        description_ = "[part] [bone] [xpos] [ypos] [zpos] [xrot] [yrot] [zrot] [scale] // attached transform";
    }
    void Execute(const ConsoleArgs_c& args, bool& result) override {
        result = false;
        if (!MeshPartsNeedTarget("patch_attach")) return;
        const std::int32_t i = args.GetInt(0);
        if (i < 0 || i >= kMeshAttachPoints) {
            QXE_LOG(zv::LOG_ERROR, u"rmesh", "patch_attach: no attach point %d (0 to 8)", i);
            return;
        }
        Mesh_c& t = *g_patchTarget;
        MeshAttachPoint_t& p = t.body.attach[i];
        // Position comes from arguments 2 to 4 and rotation from 5 to 7; argument 1, the bone, is
        // handled after the transform.
        for (int k = 0; k < 3; ++k) {
            p.position[k] = args.GetFloat(2 + k);
            p.rotation[k] = args.GetFloat(5 + k);
        }
        p.scale = args.GetFloat(8);
        const char* bone = args.GetString(1);
        if (const Skeleton_c* s = t.body.skeleton.get()) {
            char* end = nullptr;
            const long n = std::strtol(bone, &end, 10);
            // Text counts as a number only if it is consumed whole and is not zero. With 40 bones,
            // "12" gives 12, "99" is clamped to 39 and "-3" gives 0, while "12a" and "0" go on to
            // the name search.
            if (end != bone && *end == 0 && n != 0) {
                p.bone = n < 0 ? 0u : static_cast<std::uint32_t>(std::min<long>(n, s->GetBoneCount() - 1));
            } else {
                std::string lower(bone);
                // Only the argument is lowered, so a bone can match only if its stored name is
                // already lower case.
                for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                // A name that matches no bone leaves the point on bone 0, without a report, and
                // the command still succeeds. With duplicate names the first bone wins.
                p.bone = 0;
                for (std::int32_t b = 0; b < s->GetBoneCount(); ++b)
                    if (lower == s->bones[b].name) {
                        p.bone = static_cast<std::uint32_t>(b);
                        break;
                    }
            }
        } else {
            // Without a skeleton the bone text is ignored and the field records whether the
            // transform differs from identity. Scale 1 with zero position and rotation gives 0; an
            // x position of 0.5 gives 1.
            bool moved = std::fabs(p.scale - 1.0f) >= 1e-6f;
            for (int k = 0; k < 3; ++k)
                moved = moved || std::fabs(p.position[k]) >= 1e-6f || std::fabs(p.rotation[k]) >= 1e-6f;
            p.bone = moved ? 1 : 0;
        }
        result = true;
    }
};

class ConCmd_patch_instanced_c : public ConsoleCommand_c {
public:
    ConCmd_patch_instanced_c() : ConsoleCommand_c("patch_instanced", "n") {
        description_ = "[should-instance] // should this mesh be instantiated?";
    }
    void Execute(const ConsoleArgs_c& args, bool& result) override {
        result = false;
        if (!MeshPartsNeedTarget("patch_instanced")) return;
        // Zero leaves the flag as it is, so one taken over from the source mesh stays set.
        if (args.GetInt(0) != 0) g_patchTarget->body.flags |= MeshFlag_Instanceable;
        result = true;
    }
};

// Adds a box to a part's list; repeated calls for one part accumulate. It needs no patch target,
// because the boxes wait in g_patchBoxes until a mesh takes them over.
class ConCmd_patch_box_c : public ConsoleCommand_c {
public:
    ConCmd_patch_box_c() : ConsoleCommand_c("patch_box", "snnnnnn") {
        description_ = "[part] [minx] [miny] [minz] [maxx] [maxy] [maxz] // covering bbox";
    }
    void Execute(const ConsoleArgs_c& args, bool& result) override {
        const std::int32_t p = MeshPartsFindByName(args.GetString(0));
        if (p < 0 || p >= kPatchBoxLists) {
            QXE_LOG(zv::LOG_ERROR, u"rmesh", "patch_box: unknown part '%s'", args.GetString(0));
            result = false;
            return;
        }
        // Sizing to the full limit at once lets every index that passed the check above be used
        // directly.
        if (g_patchBoxes.size() < static_cast<std::size_t>(kPatchBoxLists)) g_patchBoxes.resize(kPatchBoxLists);
        g_patchBoxes[static_cast<std::size_t>(p)].push_back(
            BoundingBox_t{{args.GetFloat(1), args.GetFloat(2), args.GetFloat(3), 1.0f},
                          {args.GetFloat(4), args.GetFloat(5), args.GetFloat(6), 1.0f}});
        result = true;
    }
};

}  // namespace

// If the table can't be opened, the default part alone remains, so lookups still work.
void MeshPartsBuild() {
    Warehouse_c table;
    if (!table.Open("meshparts.rpg", Warehouse_c::kModeComma)) {
        g_meshParts.clear();
        MeshPartsEnsureDefault();
        return;
    }
    MeshPartsBuildFrom(table);
    table.Close();
}

// Rebuilds the table as the default part followed by the rows in reading order. Boxes already in
// g_patchBoxes keep their old indices, so a rebuild after patch_box must leave the part order
// unchanged.
void MeshPartsBuildFrom(Warehouse_c& table) {
    g_meshParts.clear();
    MeshPartsEnsureDefault();
    char key[256];
    while (table.ReadRow(key, sizeof key)) {
        MeshPart_t part = MeshPartMake(key, 0);
        char cell[1024];
        if (table.GetCell("colparts", cell, sizeof cell)) {
            std::string text(cell);
            std::size_t start = 0;
            // Splits the cell at commas. Start moves past the end after the last word, which stops
            // the loop, and empty words are skipped: "Roof,,indoor" gives 1 | 2 = 3. Blanks are
            // not trimmed, so " indoor" counts as unknown.
            while (start <= text.size()) {
                std::size_t comma = text.find(',', start);
                if (comma == std::string::npos) comma = text.size();
                std::string word = text.substr(start, comma - start);
                start = comma + 1;
                if (word.empty()) continue;
                for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                const std::uint32_t flag = MeshPartWordFlag(word);
                if (flag == 0)
                    Warning("Unknown colmesh part name '%s' in meshparts.rpg", word.c_str());
                part.flags |= flag;
            }
        }
        g_meshParts.push_back(part);
    }
}

void MeshPartsRegisterCommands() {
    ConsoleCommand_c::Register(new ConCmd_clone_parent_c, false);
    ConsoleCommand_c::Register(new ConCmd_clone_skeleton_c, false);
    ConsoleCommand_c::Register(new ConCmd_patch_bone_flags_c, false);
    ConsoleCommand_c::Register(new ConCmd_patch_static_cs_count_c, false);
    ConsoleCommand_c::Register(new ConCmd_patch_static_cs_c, false);
    ConsoleCommand_c::Register(new ConCmd_patch_attach_c, false);
    ConsoleCommand_c::Register(new ConCmd_patch_instanced_c, false);
    ConsoleCommand_c::Register(new ConCmd_patch_box_c, false);
}

// Pointers obtained from MeshPartsGet, MeshPartsPatchBoxes or MeshPartsPatchTarget must not be
// used after this. Clearing the target pointer keeps a second call from releasing it twice.
void MeshPartsRelease() {
    g_patchBoxes.clear();
    g_meshParts.clear();
    if (g_patchTarget != nullptr) g_patchTarget->Release();
    g_patchTarget = nullptr;
    g_sphereCursor = 0;
}

std::int32_t MeshPartsCount() {
    MeshPartsEnsureDefault();
    return static_cast<std::int32_t>(g_meshParts.size());
}

// The pointer leads into the vector and holds only until the table is rebuilt or released.
const MeshPart_t* MeshPartsGet(std::int32_t index) {
    MeshPartsEnsureDefault();
    if (index < 0 || index >= static_cast<std::int32_t>(g_meshParts.size())) return nullptr;
    return &g_meshParts[static_cast<std::size_t>(index)];
}

// Compares whole names with case, unlike AssignParts, which matches a part name as a prefix.
std::int32_t MeshPartsFindByName(const char* name) {
    MeshPartsEnsureDefault();
    for (std::size_t i = 0; i < g_meshParts.size(); ++i)
        if (std::strcmp(g_meshParts[i].name, name) == 0) return static_cast<std::int32_t>(i);
    return -1;
}

std::uint32_t MeshPartsGetFlags(std::uint32_t mask) {
    MeshPartsEnsureDefault();
    std::uint32_t flags = 0;
    // The mask has 32 bits, so parts 32 apart share one: mask 2 collects the flags of part 1 and
    // also of part 33.
    for (std::size_t p = 0; p < g_meshParts.size(); ++p)
        if (mask & (1u << (p % 32))) flags |= g_meshParts[p].flags;
    return flags;
}

// The returned array belongs to the registry, and another patch_box for the same part may move it.
std::int32_t MeshPartsPatchBoxes(std::int32_t part, const BoundingBox_t** boxes) {
    *boxes = nullptr;
    if (part < 0 || static_cast<std::size_t>(part) >= g_patchBoxes.size() ||
        g_patchBoxes[static_cast<std::size_t>(part)].empty())
        return 0;
    *boxes = g_patchBoxes[static_cast<std::size_t>(part)].data();
    return static_cast<std::int32_t>(g_patchBoxes[static_cast<std::size_t>(part)].size());
}

// No reference is added for the caller, and the next successful clone_parent drops this mesh.
Mesh_c* MeshPartsPatchTarget() { return g_patchTarget; }

// Gives each material a part and a variant number within it. The first pass matches names and
// gathers the distinct ones per part; the second numbers them once the lists are sorted. Material
// names are lowered in place, so part names must be lower case to match.
void Mesh_c::AssignParts() {
    MeshPartsEnsureDefault();
    const std::size_t parts = g_meshParts.size();
    std::vector<std::vector<std::string>> names(parts);
    for (FXMaterial_c* m : body.materials) {
        if (m == nullptr) continue;
        for (char& c : m->name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        m->partIndex = 0;
        m->partVariant = 0;
        const std::size_t len = strnlen(m->name, sizeof m->name);
        for (std::size_t p = 0; p < parts; ++p) {
            const std::size_t plen = strnlen(g_meshParts[p].name, sizeof g_meshParts[p].name);
            // The first part whose name is a prefix wins, so row order matters: with "wall" before
            // "wallpaper", the material "wallpaper_red" goes to "wall". A material that matches
            // nothing stays in part 0.
            if (plen <= len && std::memcmp(g_meshParts[p].name, m->name, plen) == 0) {
                m->partIndex = static_cast<std::uint32_t>(p);
                const std::string n(m->name, len);
                if (std::find(names[p].begin(), names[p].end(), n) == names[p].end()) names[p].push_back(n);
                break;
            }
        }
    }
    // Sorting makes the variant depend on the set of names, not on material order. Materials
    // roof_b, roof_a, roof_b give the list roof_a, roof_b and the variants 1, 0, 1.
    for (auto& list : names) std::sort(list.begin(), list.end());
    MeshTables_t& t = *body.tables;
    t.partVariants.assign(parts, 0);
    // Cleared first so that a repeated call does not keep the flag from an earlier assignment.
    body.flags &= ~MeshFlag_PartVariants;
    for (std::size_t p = 0; p < parts; ++p) {
        t.partVariants[p] = static_cast<std::uint8_t>(names[p].size() > 255 ? 255 : names[p].size());
        if (names[p].size() > 1) body.flags |= MeshFlag_PartVariants;
    }
    for (FXMaterial_c* m : body.materials) {
        // Part 0 materials keep variant 0. For the rest the search below succeeds, because the
        // first pass put the name in the list when it set the index.
        if (m == nullptr || m->partIndex == 0) continue;
        const auto& list = names[m->partIndex];
        m->partVariant = static_cast<std::uint32_t>(
            std::find(list.begin(), list.end(), std::string(m->name, strnlen(m->name, sizeof m->name))) - list.begin());
    }
}

// Copies the registered boxes of the parts this mesh uses into its own tables. It relies on the
// partIndex values from AssignParts.
void Mesh_c::TakeCoveringBoxes() {
    if (body.materials.empty()) return;
    std::uint32_t mask = 0;
    std::uint32_t highest = 0;
    for (const FXMaterial_c* m : body.materials) {
        if (m == nullptr) continue;
        // Parts 32 apart share a bit here as well: part 35 sets bit 3.
        mask |= 1u << (m->partIndex % 32);
        highest = std::max(highest, m->partIndex);
    }
    body.partsMask = mask;
    std::size_t total = 0;
    for (std::uint32_t p = 0; p <= highest && p < g_patchBoxes.size(); ++p)
        if (mask & (1u << (p % 32))) total += g_patchBoxes[p].size();
    // With no boxes to take, the tables and the flag stay as they were; only partsMask has been
    // updated.
    if (total == 0) return;
    MeshTables_t& t = *body.tables;
    // One count per part up to the highest used, with the boxes packed in part order. If parts 1
    // and 3 have 2 and 1 boxes, the counts are 0, 2, 0, 1 and part 3's box sits at index 2, the
    // sum of the counts before it.
    t.coverCounts.assign(highest + 1, 0);
    t.coverBoxes.clear();
    t.coverBoxes.reserve(total);
    for (std::uint32_t p = 0; p <= highest && p < g_patchBoxes.size(); ++p) {
        if (!(mask & (1u << (p % 32)))) continue;
        t.coverCounts[p] = static_cast<std::uint32_t>(g_patchBoxes[p].size());
        t.coverBoxes.insert(t.coverBoxes.end(), g_patchBoxes[p].begin(), g_patchBoxes[p].end());
    }
    body.flags |= MeshFlag_PatchedBoxes;
}

