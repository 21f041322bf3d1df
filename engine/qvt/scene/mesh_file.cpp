/*
 * Reads and writes one mesh through a serializer whose direction is set by the archive, so nearly
 * all steps are a single routine for both ways. MeshFileSerialize runs the fixed sections in
 * order: header, skeleton, materials, fragments, vertices, indices, bone boxes, then optional tail
 * sections. Later steps lean on earlier ones: flags select names and layouts, the skeleton bounds
 * bone maps, and the fragments give the vertex stride and blocks. Bulk data goes into memory
 * handed out by a buffers object between Lock and Unlock. Counts and references read from the file
 * are checked, and a refusal sets the archive's error flag and returns false up the chain.
 */
#include "engine/qvt/scene/mesh_file.h"

#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/scene/mesh_vertex_formats.h"
#include "engine/qvt/scene/skeleton.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Smallest stored fragment record (four u32), attach point and box records.
constexpr std::uint32_t kMeshFileMinFragment = 16;

// The optional sections are recognised by comparing a raw word from the file with this hash, so it
// has to be the same value that Label writes for the name.
std::uint32_t MeshFileLabel(const char* name) { return Serializeable_c::LabelHash(name); }


// Refuses the file: a warning naming the archive, and the error flag so
// nothing further is read.
bool MeshFileRefuse(Serializeable_c& a, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The result is false in every case, so a caller can refuse and leave in one return statement.
// Text beyond 511 characters is cut off by vsnprintf.
bool MeshFileRefuse(Serializeable_c& a, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Warning("Mesh file '%s': %s", a.GetName(), text);
    a.SetError();
    return false;
}

// Reads into v or writes from v, depending on the archive. Several callers ignore the result and
// test HasError once after a group of fields.
bool MeshFileU32(Serializeable_c& a, std::uint32_t& v) { return a.Serialize(&v, 4); }

// A count followed by count * bytes each; false (refused) when they are not
// all there.
bool MeshFileCountFits(Serializeable_c& a, const char* what, std::uint64_t count, std::uint64_t bytesEach) {
    // The product is taken in 64 bits, so a large 32-bit count does not wrap to a small size.
    // Callers run this before they size a vector or lock a buffer: a count of 1000 records of 16
    // bytes with 100 bytes left is refused before 16000 bytes are asked for.
    if (count * bytesEach <= a.BytesLeft()) return true;
    return MeshFileRefuse(a, "%s: %llu items of %llu bytes, only %llu bytes left", what,
                          static_cast<unsigned long long>(count), static_cast<unsigned long long>(bytesEach),
                          static_cast<unsigned long long>(a.BytesLeft()));
}

// Skinned is tested first, so a mesh with both flags gets the skinned name. The fragment and
// vertex sections both choose their label here from the same flags, which keeps the two labels of
// a file in agreement.
const char* MeshFileKindName(std::uint32_t flags, const char* skinned, const char* tiled, const char* plain) {
    if (flags & MeshFlag_Skinned) return skinned;
    if (flags & MeshFlag_Tiled) return tiled;
    return plain;
}

// The box is inside out, with min at the largest float and max at the most negative one. Merging
// the first point by min and max therefore replaces both corners, with no special case for an
// empty box.
BoundingBox_t MeshFileEmptyBox() {
    BoundingBox_t b;
    b.min = Vec4_t{3.402823466e+38f, 3.402823466e+38f, 3.402823466e+38f, 1.0f};
    b.max = Vec4_t{-3.402823466e+38f, -3.402823466e+38f, -3.402823466e+38f, 1.0f};
    return b;
}

// Bone index bytes: three times the palette slot in memory (a constant
// register), limited to 48; the palette slot in the file.
void MeshFileScaleBones(std::uint8_t* data, std::uint64_t count, const VertexFormat_t& f, bool toMemory) {
    // A negative offset marks a vertex format without bone indices, which leaves the data
    // untouched.
    if (f.boneIndexOffset < 0) return;
    for (std::uint64_t v = 0; v < count; ++v) {
        std::uint8_t* b = data + v * static_cast<std::uint64_t>(f.stride) + f.boneIndexOffset;
        for (int k = 0; k < 4; ++k) {
            if (toMemory) {
                // The product is formed as unsigned because it can exceed a byte: slot 5 becomes
                // 15, while slot 100 gives 300 and is held at 48 instead of wrapping to 44.
                const unsigned m = b[k] * 3u;
                b[k] = static_cast<std::uint8_t>(m > 48u ? 48u : m);
            } else {
                // Integer division undoes the scaling for multiples of three: 15 goes back to slot
                // 5. Other values round down, so 47 also becomes 15.
                b[k] = static_cast<std::uint8_t>(b[k] / 3u);
            }
        }
    }
}

// The fourth packed position component of every vertex.
void MeshFileSetPackedW(std::uint8_t* data, std::uint64_t count, std::uint32_t stride, std::int16_t w) {
    // Offset 6 lies behind three 16-bit components at the start of the vertex, so each vertex must
    // be at least 8 bytes with its packed position first. memcpy avoids any demand on alignment.
    for (std::uint64_t v = 0; v < count; ++v) std::memcpy(data + v * stride + 6, &w, 2);
}

// Consecutive fragments with the same block first vertex form one block.
// False when the blocks do not start at 0 and rise through the vertices.
bool MeshFileBuildBlocks(Serializeable_c& a, MeshFileBody_t& body, bool reading) {
    // Works out blockFirst, and for tiled meshes also each fragment's vertexBuffer and vertexEnd.
    // With 150 vertices and fragments starting at 0, 0 and 100, blockFirst is {0, 100}, the
    // fragments get buffers 0, 0 and 1, and their vertexEnd values are 100, 100 and 50.
    body.blockFirst.clear();
    // A mesh that is not tiled has one block holding all vertices. Its fragments are not touched
    // here; MeshFileSerialize sets their vertexEnd after reading.
    if (!(body.flags & MeshFlag_Tiled)) {
        body.blockFirst.push_back(0);
        return true;
    }
    for (std::size_t i = 0; i < body.fragments.size(); ++i) {
        MeshFragment_t& f = body.fragments[i];
        if (i == 0 || f.firstVertex != body.fragments[i - 1].firstVertex) {
            const std::uint32_t prev = body.blockFirst.empty() ? 0 : body.blockFirst.back();
            // Three cases are refused: a first block that does not start at 0, a start that does
            // not rise above the previous one, and a start at or past the vertex count. The block
            // sizes computed below are differences of neighbouring starts, so a falling start
            // would wrap to a huge unsigned count.
            if ((body.blockFirst.empty() && f.firstVertex != 0) || (!body.blockFirst.empty() && f.firstVertex <= prev) ||
                f.firstVertex >= body.vertexCount) {
                // When writing, the caller reports the failure with its own message, so nothing is
                // logged here.
                if (!reading) return false;
                return MeshFileRefuse(a, "fragment %zu starts vertex block %u (blocks start at 0 and rise below %u)", i,
                                      f.firstVertex, body.vertexCount);
            }
            body.blockFirst.push_back(f.firstVertex);
        }
        f.vertexBuffer = static_cast<std::uint32_t>(body.blockFirst.size() - 1);
    }
    // This needs a second pass, because the end of a block is the start of the next one, which is
    // known only once all fragments have been seen. The last block ends at the vertex count.
    for (MeshFragment_t& f : body.fragments) {
        const std::size_t b = f.vertexBuffer;
        const std::uint32_t end = b + 1 < body.blockFirst.size() ? body.blockFirst[b + 1] : body.vertexCount;
        // For tiled meshes vertexEnd is a count relative to the start of the block, not a position
        // in the whole mesh. MeshFileCheckIndices relies on this when it uses a base of 0.
        f.vertexEnd = end - body.blockFirst[b];
    }
    return true;
}

// Gives the number of vertices in block b by the same rule as vertexEnd. The starts rise strictly
// and stay below vertexCount in a tiled mesh, so the difference is at least 1 there.
std::uint32_t MeshFileBlockCount(const MeshFileBody_t& body, std::size_t b) {
    const std::uint32_t end = b + 1 < body.blockFirst.size() ? body.blockFirst[b + 1] : body.vertexCount;
    return end - body.blockFirst[b];
}

bool MeshFileHeader(Serializeable_c& a, MeshFileBody_t& body) {
    if (!a.Label("MeshHeader")) return false;
    MeshFileU32(a, body.flags);
    // Without the flag no scale is stored and the body keeps the one it has, which is 512 after
    // Clear.
    if (body.flags & MeshFlag_PackScale) a.Serialize(&body.packScale, 4);
    if (a.HasError()) return false;
    // The two flags ask for different buffer layouts: tiled splits the vertices into blocks, while
    // instanced stores kMeshInstanceCopies copies of the vertices and indices. The vertex step
    // sizes a tiled block without the copies, so the combination has no consistent size.
    if (a.IsReading() && (body.flags & MeshFlag_Tiled) && (body.flags & MeshFlag_Instanced))
        return MeshFileRefuse(a, "header flags 0x%x are tiled and instanced at once", body.flags);
    return true;
}

// This has to run before the fragments are read, since their bone maps are checked against the
// skeleton's bone count. Reading always starts a new skeleton object, so one shared with another
// owner is not overwritten.
bool MeshFileSkeleton(Serializeable_c& a, MeshFileBody_t& body) {
    if (!(body.flags & MeshFlag_Skinned)) return true;
    if (a.IsReading()) {
        body.skeleton = std::make_shared<Skeleton_c>();
    } else if (!body.skeleton) {
        return MeshFileRefuse(a, "a skinned mesh without a skeleton cannot be written");
    }
    return body.skeleton->Serialize(&a);
}

bool MeshFileMaterials(Serializeable_c& a, MeshFileBody_t& body) {
    if (!a.Label("MeshMaterials")) return false;
    std::uint32_t count = static_cast<std::uint32_t>(body.materials.size());
    if (!MeshFileU32(a, count)) return false;
    if (a.IsReading()) {
        // The version holds the major number in the high 16 bits and the minor in the low 16, so
        // 0x00040006 is 4.6. An older file still passes if its material count is 0.
        if (count != 0 && a.GetVersion() < 0x00040006u)
            return MeshFileRefuse(a, "%u materials in a version %d.%d file (materials are read from 4.6 on)", count,
                                  static_cast<int>(a.GetVersion() >> 16), static_cast<int>(a.GetVersion() & 0xFFFF));
        // A material record holds at least its class name.
        if (!MeshFileCountFits(a, "materials", count, 5)) return false;
        // The slots start as null so that, if a later material fails, Clear can release those
        // already made and skip the rest. The assignment drops old pointers without releasing
        // them, so a body that is used again needs Clear before it is read into.
        body.materials.assign(count, nullptr);
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!FXMaterialSerialize(a, &body.materials[i], 0)) {
            // A material can fail without the archive itself being in error. Refusing here sets
            // the flag, so the caller sees a failed archive in that case too.
            if (a.IsReading() && !a.HasError()) return MeshFileRefuse(a, "material %u cannot be read", i);
            return false;
        }
    }
    return !a.HasError();
}

// Reads or writes the fragment table. The stored fields depend on the flags and the version, and
// their order in the loop is the file layout, so moving a line changes the format.
bool MeshFileFragments(Serializeable_c& a, MeshFileBody_t& body) {
    const bool skinned = body.flags & MeshFlag_Skinned;
    const bool tiled = body.flags & MeshFlag_Tiled;
    if (!a.Label(MeshFileKindName(body.flags, "MeshFragmentsSkinned", "MeshFragmentsTiled", "MeshFragmentsStatic")))
        return false;
    std::uint32_t count = static_cast<std::uint32_t>(body.fragments.size());
    if (!MeshFileU32(a, count)) return false;
    if (tiled) a.Serialize(body.tileParams, sizeof body.tileParams);
    if (a.IsReading()) {
        // MeshFileVertices takes the stride from fragment 0 without looking whether there is one,
        // so an empty table has to stop here.
        if (count == 0) return MeshFileRefuse(a, "0 fragments (the vertex layout is the first fragment's)");
        if (!MeshFileCountFits(a, "fragments", count, kMeshFileMinFragment)) return false;
        body.fragments.assign(count, MeshFragment_t{});
    }
    // From 4.7 on, untiled fragments store their first vertex. Tiled ones store it further down in
    // every version, and this condition keeps it from being read twice. In older untiled files it
    // stays 0 from the assignment above.
    const bool firstVertexStored = a.GetVersion() >= 0x00040007u && !tiled;
    const std::int32_t bones = body.skeleton ? body.skeleton->GetBoneCount() : 0;
    for (std::uint32_t i = 0; i < count && !a.HasError(); ++i) {
        MeshFragment_t& f = body.fragments[i];
        // The format number in the file differs from the one in memory, so it passes through a
        // local variable: converted before writing, and converted back below after reading.
        std::uint32_t file_format = a.IsReading() ? 0 : vfmtToFile(f.format, skinned);
        MeshFileU32(a, file_format);
        MeshFileU32(a, f.material);
        MeshFileU32(a, f.firstIndex);
        MeshFileU32(a, f.indexCount);
        if (firstVertexStored) MeshFileU32(a, f.firstVertex);
        if (skinned) {
            MeshFileU32(a, f.influences);
            a.Serialize(f.boneMap, sizeof f.boneMap);
        }
        if (tiled) {
            MeshFileU32(a, f.firstVertex);
            MeshFileU32(a, f.tileValue);
        }
        // The checks below are for freshly read data only. When writing, the fragment is taken as
        // it stands.
        if (!a.IsReading() || a.HasError()) continue;
        f.format = vfmtToEngine(body.flags, file_format);
        // Influences are stored for skinned meshes only, so other meshes get a fixed value of 1.
        if (!skinned) f.influences = 1;
        if (f.material >= body.materials.size())
            return MeshFileRefuse(a, "fragment %u uses material %u of %zu", i, f.material, body.materials.size());
        if (f.influences > 4) return MeshFileRefuse(a, "fragment %u has %u influences (at most 4)", i, f.influences);
        // An entry of 0xFF becomes bone 0, so it needs no special case later. After that, each
        // slot of a skinned mesh must name an existing bone: with 20 bones, 19 passes and 20 is
        // refused.
        for (std::uint8_t& slot : f.boneMap) {
            if (slot == 0xFF) slot = 0;
            if (skinned && slot >= bones)
                return MeshFileRefuse(a, "fragment %u maps bone %u (the skeleton has %d)", i, slot, bones);
        }
        // All vertices are read with the stride of fragment 0, so fragments may differ in format
        // but not in vertex size.
        if (VertexFormatGet(f.format)->stride != VertexFormatGet(body.fragments[0].format)->stride)
            return MeshFileRefuse(a, "fragment %u has vertex format %d, whose size differs from the first fragment's", i,
                                  f.format);
    }
    return !a.HasError();
}

// Checks every index of every fragment against the index data and the
// vertices it may name.
bool MeshFileCheckIndices(Serializeable_c& a, const MeshFileBody_t& body, const std::uint8_t* indices) {
    const bool instanced = body.flags & MeshFlag_Instanced;
    // An instanced mesh stores its indices and vertices once per copy, while the counts in the
    // body and fragments describe a single copy. Counts are therefore multiplied here, but
    // firstIndex is used as stored.
    const std::uint64_t mult = instanced ? kMeshInstanceCopies : 1;
    const std::uint64_t total = static_cast<std::uint64_t>(body.indexCount) * mult;
    for (std::size_t i = 0; i < body.fragments.size(); ++i) {
        const MeshFragment_t& f = body.fragments[i];
        const std::uint64_t span = static_cast<std::uint64_t>(f.indexCount) * mult;
        // This range test comes before any index is read, and it is what makes a null index
        // pointer acceptable: with no indices at all, a fragment gets past it only if its own
        // count is 0, and then the loop below does not run.
        if (f.firstIndex + span > total)
            return MeshFileRefuse(a, "fragment %zu uses indices %u to %llu of %llu", i, f.firstIndex,
                                  static_cast<unsigned long long>(f.firstIndex + span),
                                  static_cast<unsigned long long>(total));
        const bool tiled = body.flags & MeshFlag_Tiled;
        // Indices of a tiled fragment count from the start of its block, so they are compared with
        // the block size alone. Otherwise firstVertex is added first: with 150 vertices and
        // firstVertex 100, index 49 names vertex 149 and passes, while 50 names 150 and is
        // refused.
        const std::uint64_t limit = tiled ? f.vertexEnd : static_cast<std::uint64_t>(body.vertexCount) * mult;
        const std::uint64_t base = tiled ? 0 : f.firstVertex;
        for (std::uint64_t k = 0; k < span; ++k) {
            std::uint16_t v;
            std::memcpy(&v, indices + (f.firstIndex + k) * 2, 2);
            if (base + v >= limit)
                return MeshFileRefuse(a, "fragment %zu names vertex %llu of %llu", i,
                                      static_cast<unsigned long long>(base + v), static_cast<unsigned long long>(limit));
        }
    }
    return true;
}

// Moves the vertices one block at a time, each through its own Lock and Unlock; in the file the
// blocks follow one another without a gap. Fragments must be complete by now, because they provide
// both the stride and the block starts.
bool MeshFileVertices(Serializeable_c& a, MeshFileBody_t& body, MeshFileBuffers_i& buffers) {
    const bool reading = a.IsReading();
    if (!a.Label(MeshFileKindName(body.flags, "MeshVerticesSkinned", "MeshVerticesTiled", "MeshVerticesStatic")))
        return false;
    if (!MeshFileU32(a, body.vertexCount)) return false;
    const VertexFormat_t& f = *VertexFormatGet(body.fragments[0].format);
    const std::uint64_t mult = (body.flags & MeshFlag_Instanced) ? kMeshInstanceCopies : 1;
    if (reading && !MeshFileCountFits(a, "vertices", body.vertexCount * mult, static_cast<std::uint64_t>(f.stride)))
        return false;
    // Also runs when writing, so that blocks and fragment ranges match the fragments as they are
    // now. The blocks must exist before the loop below.
    if (!MeshFileBuildBlocks(a, body, reading))
        return reading ? false : MeshFileRefuse(a, "the fragments' vertex blocks do not rise from 0");
    const bool skinned = body.flags & MeshFlag_Skinned;
    // The fourth position component of unskinned, not instanced meshes holds
    // the pack scale in memory.
    const std::int32_t last_format = body.fragments.back().format;
    // The decision rests on the format of the last fragment and holds for all blocks.
    const bool packed_w = !skinned && !(body.flags & MeshFlag_Instanced) &&
                          VertexFormatGet(last_format)->decoder == VertexDecoder::Static;
    for (std::size_t b = 0; b < body.blockFirst.size(); ++b) {
        const std::uint64_t n = (body.flags & MeshFlag_Tiled) ? MeshFileBlockCount(body, b) : body.vertexCount * mult;
        // An empty mesh locks no buffer, so no vertex buffer of size 0 is requested.
        if (n == 0) continue;
        auto* data = static_cast<std::uint8_t*>(
            buffers.Lock(MeshBufferKind::Vertices, static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(n),
                         static_cast<std::uint32_t>(f.stride)));
        if (data == nullptr) {
            if (reading) return MeshFileRefuse(a, "no room for %llu vertices", static_cast<unsigned long long>(n));
            return MeshFileRefuse(a, "vertex block %zu is missing", b);
        }
        const std::uint32_t bytes = static_cast<std::uint32_t>(n * static_cast<std::uint64_t>(f.stride));
        if (reading) {
            a.Serialize(data, bytes);
            if (skinned) MeshFileScaleBones(data, n, f, true);
        } else if (skinned && f.boneIndexOffset >= 0) {
            // The file holds palette slots: divide, write, put the bytes back.
            std::vector<std::uint8_t> kept(n * 4);
            // The division below works in place on the locked data and rounds down, so multiplying
            // again might not bring back the old bytes. The four index bytes of each vertex are
            // copied aside instead.
            for (std::uint64_t v = 0; v < n; ++v)
                std::memcpy(&kept[v * 4], data + v * static_cast<std::uint64_t>(f.stride) + f.boneIndexOffset, 4);
            MeshFileScaleBones(data, n, f, false);
            a.Serialize(data, bytes);
            // This happens before the error test at the end of the loop, so the buffer gets its
            // register values back even when the write has failed.
            for (std::uint64_t v = 0; v < n; ++v)
                std::memcpy(data + v * static_cast<std::uint64_t>(f.stride) + f.boneIndexOffset, &kept[v * 4], 4);
        } else {
            a.Serialize(data, bytes);
        }
        // The value from the file is replaced by the pack scale cut to a 16-bit integer, for
        // example 512. When writing, the component goes out as it is in memory.
        if (reading && packed_w && !a.HasError())
            MeshFileSetPackedW(data, n, static_cast<std::uint32_t>(f.stride), static_cast<std::int16_t>(body.packScale));
        buffers.Unlock(MeshBufferKind::Vertices, static_cast<std::uint32_t>(b));
        // Tested only after Unlock, so a failed read or write does not leave the block locked.
        if (a.HasError()) return false;
    }
    return true;
}

bool MeshFileIndices(Serializeable_c& a, MeshFileBody_t& body, MeshFileBuffers_i& buffers) {
    const bool reading = a.IsReading();
    if (!a.Label("MeshIndices")) return false;
    if (!MeshFileU32(a, body.indexCount)) return false;
    const std::uint64_t mult = (body.flags & MeshFlag_Instanced) ? kMeshInstanceCopies : 1;
    const std::uint64_t n = body.indexCount * mult;
    if (reading && !MeshFileCountFits(a, "indices", n, 2)) return false;
    // Without indices nothing is locked, but a file is still checked, so that a fragment claiming
    // indices is refused.
    if (n == 0) return reading ? MeshFileCheckIndices(a, body, nullptr) : true;
    auto* data = static_cast<std::uint8_t*>(buffers.Lock(MeshBufferKind::Indices, 0, static_cast<std::uint32_t>(n), 2));
    if (data == nullptr) return MeshFileRefuse(a, "no index data for %llu indices", static_cast<unsigned long long>(n));
    a.Serialize(data, static_cast<std::uint32_t>(n * 2));
    // The check needs the locked pointer, so the result is kept and returned only after Unlock.
    const bool ok = !a.HasError() && (!reading || MeshFileCheckIndices(a, body, data));
    buffers.Unlock(MeshBufferKind::Indices, 0);
    return ok;
}

bool MeshFileBoneBoxes(Serializeable_c& a, MeshFileBody_t& body) {
    // Bone boxes exist from version 4.3 on and for skinned meshes only. In other cases the section
    // has no label and takes no bytes, and the table keeps its contents.
    if (a.GetVersion() < 0x00040003u || !(body.flags & MeshFlag_Skinned)) return true;
    if (!a.Label("MeshBoneBoxes")) return false;
    MeshTables_t& t = *body.tables;
    std::uint32_t count = static_cast<std::uint32_t>(t.boneBoxes.size());
    if (!MeshFileU32(a, count)) return false;
    if (a.IsReading()) {
        if (!MeshFileCountFits(a, "bone boxes", count, sizeof(MeshBoneBox_t))) return false;
        t.boneBoxes.resize(count);
    }
    for (MeshBoneBox_t& b : t.boneBoxes) {
        a.Serialize(b.data, sizeof b.data);
        MeshFileU32(a, b.word);
    }
    return !a.HasError();
}

// Passes one shadow fragment through a fixed record that is stored in one piece, unlike the main
// fragments, whose fields are stored one by one. The index and vertex counts must already be
// known, since the ranges are checked against them.
bool MeshFileShadowFragment(Serializeable_c& a, MeshFileBody_t& body, std::size_t i) {
    MeshFragment_t& f = body.shadowFragments[i];
    MeshShadowFragmentRecord_t r{};
    if (!a.IsReading()) {
        r.material = f.material;
        r.format = static_cast<std::uint32_t>(f.format);
        r.firstIndex = f.firstIndex;
        r.indexCount = f.indexCount;
        r.vertexEnd = f.vertexEnd;
        // Words that reading does not use are written with all bits set, so the output does not
        // depend on stray memory.
        for (std::uint32_t& w : r.ignored) w = 0xFFFFFFFFu;
        std::memcpy(r.box.min, &f.box.min, 16);
        std::memcpy(r.box.max, &f.box.max, 16);
        r.firstVertex = f.firstVertex;
        r.vertexBuffer = f.vertexBuffer;
        r.tileValue = f.tileValue;
        r.influences = f.influences;
        std::memcpy(r.boneMap, f.boneMap, 16);
    }
    if (!a.Serialize(&r, sizeof r)) return false;
    if (!a.IsReading()) return true;
    f.material = r.material;
    f.format = static_cast<std::int32_t>(r.format);
    f.firstIndex = r.firstIndex;
    f.indexCount = r.indexCount;
    f.vertexEnd = r.vertexEnd;
    std::memcpy(&f.box.min, r.box.min, 16);
    std::memcpy(&f.box.max, r.box.max, 16);
    f.firstVertex = r.firstVertex;
    f.vertexBuffer = r.vertexBuffer;
    f.tileValue = r.tileValue;
    f.influences = r.influences;
    std::memcpy(f.boneMap, r.boneMap, 16);
    // Added in 64 bits, since a firstIndex near the 32-bit limit would otherwise wrap to a small
    // end and pass the check. Here vertexEnd is an absolute position, not a size counted from
    // firstVertex as in tiled fragments.
    const std::uint64_t end = static_cast<std::uint64_t>(f.firstIndex) + f.indexCount;
    if (end > body.shadowIndexCount || f.vertexEnd > body.shadowVertexCount ||
        static_cast<std::uint64_t>(f.firstVertex) > f.vertexEnd)
        return MeshFileRefuse(a, "shadow fragment %zu: indices %u to %llu of %u, vertices %u to %u of %u", i,
                              f.firstIndex, static_cast<unsigned long long>(end), body.shadowIndexCount, f.firstVertex,
                              f.vertexEnd, body.shadowVertexCount);
    return true;
}

bool MeshFileShadow(Serializeable_c& a, MeshFileBody_t& body, MeshFileBuffers_i& buffers) {
    const bool reading = a.IsReading();
    // When reading, MeshFileReadOptional has already consumed this label as its look-ahead word.
    // Asking for it again would take the next word of the file.
    if (!reading && !a.Label("ShadowGeometry")) return false;
    // Shadow vertices have the size of vertex format 3, whatever format the individual fragment
    // records carry.
    const VertexFormat_t& sf = *VertexFormatGet(3);
    // Indices.
    if (!a.Label("ShadowIndexBuffer") || !MeshFileU32(a, body.shadowIndexCount)) return false;
    if (reading && !MeshFileCountFits(a, "shadow indices", body.shadowIndexCount, 2)) return false;
    std::uint8_t* idx = nullptr;
    if (body.shadowIndexCount != 0) {
        idx = static_cast<std::uint8_t*>(buffers.Lock(MeshBufferKind::ShadowIndices, 0, body.shadowIndexCount, 2));
        if (idx == nullptr) return MeshFileRefuse(a, "no shadow index data for %u indices", body.shadowIndexCount);
        // The indices stay locked beyond this point because their check needs the fragments, which
        // come last in the section.
        a.Serialize(idx, body.shadowIndexCount * 2);
    }
    // Vertices.
    if (!a.Label("ShadowVertexBuffer") || !MeshFileU32(a, body.shadowVertexCount)) return false;
    if (reading && !MeshFileCountFits(a, "shadow vertices", body.shadowVertexCount, static_cast<std::uint64_t>(sf.stride)))
        return false;
    if (body.shadowVertexCount != 0) {
        auto* v = static_cast<std::uint8_t*>(buffers.Lock(MeshBufferKind::ShadowVertices, 0, body.shadowVertexCount,
                                                          static_cast<std::uint32_t>(sf.stride)));
        if (v == nullptr) return MeshFileRefuse(a, "no shadow vertex data for %u vertices", body.shadowVertexCount);
        a.Serialize(v, body.shadowVertexCount * static_cast<std::uint32_t>(sf.stride));
        if (reading && !a.HasError())
            MeshFileSetPackedW(v, body.shadowVertexCount, static_cast<std::uint32_t>(sf.stride),
                               static_cast<std::int16_t>(body.packScale));
        buffers.Unlock(MeshBufferKind::ShadowVertices, 0);
    }
    // Fragments.
    std::uint32_t count = static_cast<std::uint32_t>(body.shadowFragments.size());
    bool ok = a.Label("ShadowFragments") && MeshFileU32(a, count);
    if (ok && reading) {
        ok = MeshFileCountFits(a, "shadow fragments", count, sizeof(MeshShadowFragmentRecord_t));
        if (ok) body.shadowFragments.assign(count, MeshFragment_t{});
    }
    for (std::size_t i = 0; ok && i < body.shadowFragments.size(); ++i) ok = MeshFileShadowFragment(a, body, i);
    // Every shadow index must name a vertex of its fragment's range.
    for (std::size_t i = 0; ok && reading && i < body.shadowFragments.size(); ++i) {
        const MeshFragment_t& f = body.shadowFragments[i];
        for (std::uint32_t k = 0; k < f.indexCount && ok; ++k) {
            std::uint16_t v;
            std::memcpy(&v, idx + (static_cast<std::size_t>(f.firstIndex) + k) * 2, 2);
            if (static_cast<std::uint64_t>(f.firstVertex) + v >= f.vertexEnd)
                ok = MeshFileRefuse(a, "shadow fragment %zu names vertex %llu of %u", i,
                                    static_cast<unsigned long long>(f.firstVertex) + v, f.vertexEnd);
        }
    }
    if (idx != nullptr) buffers.Unlock(MeshBufferKind::ShadowIndices, 0);
    body.hasShadow = ok;
    return ok && !a.HasError();
}

bool MeshFileAttachPoints(Serializeable_c& a, MeshFileBody_t& body) {
    std::uint32_t count = kMeshAttachPoints;
    // Writing stores the full kMeshAttachPoints entries. A file may hold fewer, and the remaining
    // entries of the array then keep their values.
    if (!MeshFileU32(a, count)) return false;
    if (count > static_cast<std::uint32_t>(kMeshAttachPoints))
        return MeshFileRefuse(a, "%u attach points (at most %d)", count, kMeshAttachPoints);
    if (a.IsReading() && !MeshFileCountFits(a, "attach points", count, sizeof(MeshAttachPoint_t))) return false;
    return a.Serialize(body.attach, count * static_cast<std::uint32_t>(sizeof(MeshAttachPoint_t)));
}

bool MeshFileSpheres(Serializeable_c& a, MeshFileBody_t& body) {
    MeshTables_t& t = *body.tables;
    std::uint32_t kinds = 3;  // not read
    MeshFileU32(a, kinds);
    if (!a.Serialize(t.sphereCounts, 4)) return false;
    // The first three counts are per kind and the fourth is the total of stored spheres. Kinds of
    // 2, 1 and 0 fit a total of 3, while 2, 2 and 0 are refused. A sum below the total is
    // accepted, and all spheres of the total are still read.
    const unsigned total = t.sphereCounts[3];
    const unsigned kinds_sum = t.sphereCounts[0] + t.sphereCounts[1] + t.sphereCounts[2];
    if (a.IsReading()) {
        if (kinds_sum > total)
            return MeshFileRefuse(a, "static spheres %u + %u + %u are more than their total %u", t.sphereCounts[0],
                                  t.sphereCounts[1], t.sphereCounts[2], total);
        if (!MeshFileCountFits(a, "static spheres", total, sizeof(MeshSphereRecord_t))) return false;
        t.spheres.assign(total, BoundSphere_t{});
    } else if (t.spheres.size() < total || kinds_sum > total) {
        return MeshFileRefuse(a, "%u static spheres counted, %zu held", total, t.spheres.size());
    }
    for (std::uint32_t i = 0; i < total; ++i) {
        BoundSphere_t& s = t.spheres[i];
        // The record is filled from the sphere, serialized and copied back, so the same lines
        // serve both directions. When writing, the copy back stores the same values again.
        MeshSphereRecord_t r{};
        std::memcpy(r.centre, &s.centre, 16);
        r.radius = s.radius;
        if (!a.Serialize(&r, sizeof r)) return false;
        std::memcpy(&s.centre, r.centre, 16);
        s.radius = r.radius;
    }
    return true;
}

bool MeshFileCoveringBoxes(Serializeable_c& a, MeshFileBody_t& body) {
    MeshTables_t& t = *body.tables;
    std::uint32_t parts = 0;
    std::uint32_t total = 0;
    if (!a.IsReading() && !t.coverBoxes.empty()) {
        // The number of parts is one more than the highest set bit: a mask of binary 101 gives 3,
        // with part 1 counted although its bit is clear. A mask of 0 gives 0 parts.
        parts = static_cast<std::uint32_t>(HighestSetBit(body.partsMask) + 1);
        // Only grows the table, filling new parts with a count of 0, so the sum below and the
        // write of parts * 4 bytes stay within it.
        t.coverCounts.resize(parts > t.coverCounts.size() ? parts : t.coverCounts.size(), 0);
        for (std::uint32_t p = 0; p < parts; ++p) total += t.coverCounts[p];
        if (total > t.coverBoxes.size())
            return MeshFileRefuse(a, "%u covering boxes counted, %zu held", total, t.coverBoxes.size());
    }
    if (!MeshFileU32(a, parts) || !MeshFileU32(a, total)) return false;
    if (parts == 0) {
        if (a.IsReading()) {
            t.coverCounts.clear();
            t.coverBoxes.clear();
        }
        return true;
    }
    if (a.IsReading()) {
        if (parts > 32) return MeshFileRefuse(a, "covering boxes for %u parts (at most 32)", parts);
        // Sizes are counted in 4-byte words, one per part and eight per box (two corners of four
        // floats). For 3 parts and 10 boxes that makes 83 words, or 332 bytes.
        if (!MeshFileCountFits(a, "covering boxes", static_cast<std::uint64_t>(parts) + 8ull * total, 4)) return false;
        t.coverCounts.assign(parts, 0);
        t.coverBoxes.assign(total, BoundingBox_t{});
    }
    if (!a.Serialize(t.coverCounts.data(), parts * 4)) return false;
    // A 64-bit sum keeps up to 32 large counts from wrapping to a value that would pass the test.
    std::uint64_t sum = 0;
    for (std::uint32_t p = 0; p < parts; ++p) sum += t.coverCounts[p];
    if (a.IsReading() && sum > total)
        return MeshFileRefuse(a, "covering box counts add up to %llu of %u boxes", static_cast<unsigned long long>(sum),
                              total);
    for (std::uint32_t i = 0; i < total; ++i) {
        MeshBoxRecord_t r;
        std::memcpy(r.min, &t.coverBoxes[i].min, 16);
        std::memcpy(r.max, &t.coverBoxes[i].max, 16);
        if (!a.Serialize(&r, sizeof r)) return false;
        std::memcpy(&t.coverBoxes[i].min, r.min, 16);
        std::memcpy(&t.coverBoxes[i].max, r.max, 16);
    }
    return true;
}

// Sections may be missing, but those present must come in the order of the tests. A new word is
// taken only after a section was consumed; otherwise the same word goes on to the next test. A
// word that matches none of the remaining names ends the reading without an error, and whatever
// follows it stays unread.
bool MeshFileReadOptional(Serializeable_c& a, MeshFileBody_t& body, MeshFileBuffers_i& buffers) {
    // One look-ahead word, compared with each optional name in order; the
    // file may simply end.
    std::uint32_t word = 0;
    const auto next = [&] {
        // Fewer than four bytes left counts as the end of the file, not as an error, so the
        // callers of this lambda test HasError separately.
        if (a.BytesLeft() < 4) return false;
        return MeshFileU32(a, word);
    };
    if (!next()) return !a.HasError();
    if (word == MeshFileLabel("ShadowGeometry")) {
        if (!MeshFileShadow(a, body, buffers)) return false;
        if (!next()) return !a.HasError();
    }
    if (word == MeshFileLabel("AttachPoints")) {
        if (!MeshFileAttachPoints(a, body)) return false;
        if (!next()) return !a.HasError();
    }
    if (word == MeshFileLabel("StaticSpheres")) {
        if (!MeshFileSpheres(a, body)) return false;
        if (!next()) return !a.HasError();
    }
    if (word == MeshFileLabel("CoveringBoxes")) {
        if (!MeshFileCoveringBoxes(a, body)) return false;
    }
    return !a.HasError();
}

// Writes the sections in the order in which MeshFileReadOptional looks for them. Shadow geometry
// needs version 4.5 or later, an unskinned mesh and a body that has it; the other three are
// written even when empty.
bool MeshFileWriteOptional(Serializeable_c& a, MeshFileBody_t& body, MeshFileBuffers_i& buffers) {
    if (a.GetVersion() >= 0x00040005u && !(body.flags & MeshFlag_Skinned) && body.hasShadow &&
        !MeshFileShadow(a, body, buffers))
        return false;
    return a.Label("AttachPoints") && MeshFileAttachPoints(a, body) && a.Label("StaticSpheres") &&
           MeshFileSpheres(a, body) && a.Label("CoveringBoxes") && MeshFileCoveringBoxes(a, body);
}

}  // namespace

MeshFileBody_t::MeshFileBody_t() : tables(std::make_shared<MeshTables_t>()) {}

MeshFileBody_t::~MeshFileBody_t() { Clear(); }

// Gives up one reference per material and puts the body back to its starting values. The
// destructor uses it as well, so it has to work on a body that was only partly read.
void MeshFileBody_t::Clear() {
    for (FXMaterial_c*& m : materials)
        if (m != nullptr) {
            m->Release();
            m = nullptr;
        }
    materials.clear();
    fragments.clear();
    shadowFragments.clear();
    blockFirst.clear();
    skeleton.reset();
    // A new table object replaces the old one instead of being emptied, so another holder of the
    // shared pointer keeps its data.
    tables = std::make_shared<MeshTables_t>();
    flags = 0;
    packScale = 512.0f;
    for (std::uint32_t& p : tileParams) p = 0;
    vertexCount = indexCount = shadowIndexCount = shadowVertexCount = 0;
    hasShadow = false;
    for (MeshAttachPoint_t& p : attach) p = MeshAttachPoint_t{};
    partsMask = 0;
}

// Serves both directions from plain vectors. The pointer holds until the same buffer grows again,
// so it should not be kept past the matching Unlock.
void* MeshFileMemory_c::Lock(MeshBufferKind kind, std::uint32_t block, std::uint32_t count, std::uint32_t stride) {
    std::vector<std::uint8_t>* target = nullptr;
    switch (kind) {
        case MeshBufferKind::Vertices:
            if (vertexBlocks.size() <= block) vertexBlocks.resize(block + 1);
            target = &vertexBlocks[block];
            break;
        case MeshBufferKind::Indices: target = &indices; break;
        case MeshBufferKind::ShadowVertices: target = &shadowVertices; break;
        case MeshBufferKind::ShadowIndices: target = &shadowIndices; break;
    }
    const std::size_t bytes = static_cast<std::size_t>(count) * stride;
    // Writing hands out what is held; it must cover the request.
    if (target->size() < bytes) target->resize(bytes);
    return target->data();
}

std::int32_t HighestSetBit(std::uint32_t value) {
    // Zero is handled apart because __builtin_clz is undefined for it. The value 5 has 29 leading
    // zeros and gives bit 2.
    return value == 0 ? -1 : 31 - __builtin_clz(value);
}

// Entry point for both directions. Reading does not reset the body, so sections absent from the
// file leave the old values in place. After a failure the body may be partly filled, and its Clear
// or destructor releases the materials read so far.
bool MeshFileSerialize(Serializeable_c& a, MeshFileBody_t& body, MeshFileBuffers_i& buffers) {
    // Comes first because the steps below look up strides and decoders with VertexFormatGet.
    VertexFormatsInit();
    if (a.IsReading()) {
        std::snprintf(g_currentMeshName, sizeof g_currentMeshName, "%s", a.GetName());
        if (!body.tables) body.tables = std::make_shared<MeshTables_t>();
    } else if (body.fragments.empty()) {
        return MeshFileRefuse(a, "a mesh without fragments cannot be written");
    }
    if (!MeshFileHeader(a, body) || !MeshFileSkeleton(a, body) || !MeshFileMaterials(a, body) ||
        !MeshFileFragments(a, body) || !MeshFileVertices(a, body, buffers) || !MeshFileIndices(a, body, buffers) ||
        !MeshFileBoneBoxes(a, body))
        return false;
    if (a.IsReading()) {
        for (MeshFragment_t& f : body.fragments) {
            // The file holds no boxes for the main fragments, so they start empty. Tiled fragments
            // already got their vertexEnd in MeshFileBuildBlocks and must keep it; the others may
            // use all vertices.
            f.box = MeshFileEmptyBox();
            if (!(body.flags & MeshFlag_Tiled)) f.vertexEnd = body.vertexCount;
        }
        return MeshFileReadOptional(a, body, buffers);
    }
    return MeshFileWriteOptional(a, body, buffers);
}
