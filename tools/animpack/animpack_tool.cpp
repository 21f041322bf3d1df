/*
 * Turns a raw animation file and a skinned mesh file into a packed animation by way of the
 * engine's packer. AnimpackRun parses the arguments, loads the animation, then the skeleton and
 * vertices, and hands them to PackAnimation, whose result becomes the printed report. Both readers
 * check the version word first and collect engine warnings in one shared string while they read,
 * so that a failure can say why. Because they share that string, two reads must not overlap.
 */
#include "tools/animpack/animpack_tool.h"

#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/scene/mesh_vertex_formats.h"
#include "engine/qvt/scene/raw_animation.h"
#include "tools/cms/cms_tool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

namespace {

// Kept at file level because the callback gets only the text and no context. Each reader clears it
// before registering the callback.
std::string AnimpackWarnings;

void AnimpackCollectWarning(const char* text) {
    AnimpackWarnings += text;
    AnimpackWarnings += "\n";
}

bool ParseFloat(const char* text, float* out) {
    char* end = nullptr;
    const float v = std::strtof(text, &end);
    // When end equals text there was no number at all, and a leftover such as the s in 0.5s is
    // refused. The negated comparison also catches NaN, and the upper limit catches the infinity
    // that strtof returns on overflow.
    if (end == text || *end != '\0' || !(v >= 0.0f) || v > 1e30f) return false;
    *out = v;
    return true;
}

// The archive's version word, checked before the archive opens (opening a
// newer version is fatal).
bool VersionSupported(const std::string& path, std::uint32_t newest, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    std::uint8_t b[4] = {};
    if (!in || !in.read(reinterpret_cast<char*>(b), 4)) {
        error = "cannot read '" + path + "'";
        return false;
    }
    // Little-endian, with the major number in the upper half: bytes 02 00 01 00 give 0x00010002,
    // printed as 1.2. The cast keeps the top byte from being shifted into the sign bit of an int.
    const std::uint32_t v = b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    if (v > newest) {
        char text[64];
        std::snprintf(text, sizeof text, " is version %u.%u (newest read %u.%u)", v >> 16, v & 0xFFFF, newest >> 16,
                      newest & 0xFFFF);
        error = "'" + path + "'" + text;
        return false;
    }
    return true;
}

}  // namespace

RawAnimationData_c* AnimpackReadRaw(const std::string& path, std::string& error) {
    if (!VersionSupported(path, kRawAnimationVersion, error)) return nullptr;
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Readable_c archive(bytes.data(), static_cast<std::uint32_t>(bytes.size()), path.c_str(), kRawAnimationVersion);
    // Its one reference goes to the caller on success; the failure path below releases it instead.
    auto* data = new RawAnimationData_c;
    AnimpackWarnings.clear();
    WarningCallbacks().Add(&AnimpackCollectWarning);
    const bool ok = archive.Open() && data->Serialize(&archive) && !archive.HasError();
    // Removed right after the read, whether it worked or not, so that later warnings do not end up
    // in this string.
    WarningCallbacks().Remove(&AnimpackCollectWarning);
    if (!ok || data->frameCount < 1 || data->boneCount < 1) {
        error = "'" + path + "' is not a readable raw animation";
        if (!AnimpackWarnings.empty()) error += ": " + AnimpackWarnings.substr(0, AnimpackWarnings.size() - 1);
        data->ReleaseRef();
        return nullptr;
    }
    return data;
}

// Walks the fragments, gathers the vertices that the skinned ones index, and translates their bone
// slots into skeleton bones. The outputs can already be changed when a later fragment fails, so
// they count only after true.
bool AnimpackReadSkin(const std::string& path, std::shared_ptr<Skeleton_c>& skeleton,
                      std::vector<SkinVertex_t>& vertices, std::string& error) {
    if (!VersionSupported(path, kMeshFileVersion, error)) return false;
    VertexFormatsInit();
    CmsRegisterMaterialClass();
    MeshFileBody_t body;
    MeshFileMemory_c data;
    AnimpackWarnings.clear();
    WarningCallbacks().Add(&AnimpackCollectWarning);
    const bool read = CmsReadFile(path, body, data, nullptr);
    WarningCallbacks().Remove(&AnimpackCollectWarning);
    if (!read) {
        error = "'" + path + "' is not a readable mesh file";
        if (!AnimpackWarnings.empty()) error += ": " + AnimpackWarnings.substr(0, AnimpackWarnings.size() - 1);
        return false;
    }
    if (!body.skeleton || body.skeleton->GetBoneCount() < 1) {
        error = "mesh '" + path + "' has no skeleton";
        return false;
    }
    skeleton = body.skeleton;
    vertices.clear();
    const std::vector<std::uint8_t> indices = data.indices;
    const std::size_t index_count = indices.size() / 2;
    for (std::size_t fi = 0; fi < body.fragments.size(); ++fi) {
        const MeshFragment_t& frag = body.fragments[fi];
        const VertexFormat_t* format = VertexFormatGet(frag.format);
        if (format == nullptr || format->decoder != VertexDecoder::Skinned) continue;
        // Fragments of a tiled mesh name their own vertex block; otherwise all of them use block
        // 0.
        const std::uint32_t block = (body.flags & MeshFlag_Tiled) ? frag.vertexBuffer : 0u;
        if (block >= data.vertexBlocks.size()) {
            error = "mesh '" + path + "': fragment " + std::to_string(fi) + " names vertex block " +
                    std::to_string(block) + " of " + std::to_string(data.vertexBlocks.size());
            return false;
        }
        const std::vector<std::uint8_t>& bytes = data.vertexBlocks[block];
        const std::size_t stride = static_cast<std::size_t>(format->stride);
        // Summed in 64 bits because a 32-bit sum could wrap: 0xFFFFFFFF + 2 would come out as 1
        // and pass.
        if (static_cast<std::uint64_t>(frag.firstIndex) + frag.indexCount > index_count) {
            error = "mesh '" + path + "': fragment " + std::to_string(fi) + " indices " +
                    std::to_string(frag.firstIndex) + "+" + std::to_string(frag.indexCount) + " beyond " +
                    std::to_string(index_count);
            return false;
        }
        // Triangles share vertices, so the set takes each one once per fragment, in ascending
        // order. A vertex drawn by two fragments is added for both, each time through that
        // fragment's bone map.
        std::set<std::uint32_t> used;
        for (std::uint32_t i = 0; i < frag.indexCount; ++i) {
            std::uint16_t index;
            std::memcpy(&index, indices.data() + 2 * (frag.firstIndex + i), 2);
            used.insert(frag.firstVertex + index);
        }
        for (std::uint32_t v : used) {
            // The whole vertex must lie in the block. With a stride of 32 and 320 bytes, vertex 9
            // ends at 320 and passes, while vertex 10 would need 352.
            if ((static_cast<std::uint64_t>(v) + 1) * stride > bytes.size()) {
                error = "mesh '" + path + "': fragment " + std::to_string(fi) + " vertex " + std::to_string(v) +
                        " beyond the " + std::to_string(bytes.size() / stride) + " vertices of its block";
                return false;
            }
            const std::uint8_t* p = bytes.data() + v * stride;
            SkinVertex_t s{};
            const Vec4_t pos = VertexGetPosition(frag.format, p, body.packScale);
            s.position[0] = pos.x;
            s.position[1] = pos.y;
            s.position[2] = pos.z;
            const std::uint32_t slots = VertexGetBoneIndices(frag.format, p);
            const std::uint8_t* weights = VertexGetBoneWeights(frag.format, p);
            for (int k = 0; k < 4; ++k) {
                // One slot per byte, lowest byte first: 0x00000201 gives slot 1, then 2, then 0
                // twice. A slot is checked even where its weight is zero.
                const std::uint32_t slot = (slots >> (8 * k)) & 0xFF;
                if (slot >= 16) {
                    error = "mesh '" + path + "': vertex " + std::to_string(v) + " bone slot " + std::to_string(slot) +
                            " (at most 15)";
                    return false;
                }
                // A slot has meaning only within its fragment, whose map turns it into a bone of
                // the skeleton.
                const std::int32_t bone = frag.boneMap[slot];
                if (bone >= skeleton->GetBoneCount()) {
                    error = "mesh '" + path + "': vertex " + std::to_string(v) + " bone " + std::to_string(bone) +
                            " of " + std::to_string(skeleton->GetBoneCount());
                    return false;
                }
                s.bones[k] = bone;
                // A format without weights binds the vertex to its first bone alone, with the full
                // weight of 255.
                s.weights[k] = weights != nullptr ? static_cast<float>(weights[k]) : (k == 0 ? 255.0f : 0.0f);
            }
            vertices.push_back(s);
        }
    }
    if (vertices.empty()) {
        error = "mesh '" + path + "' has no skinned vertices";
        return false;
    }
    return true;
}

std::string AnimpackFormatResult(const PackResult_t& r) {
    char text[1024];
    std::snprintf(text, sizeof text,
                  "status %d\nmessage %s\nend-frame error %g\nstarting tolerance %g\nfinal error %g\n"
                  "raw size %d\npacked size %d\nratio %g\nelapsed %g\n",
                  r.status, r.message, static_cast<double>(r.endFrameError), static_cast<double>(r.startingTolerance),
                  static_cast<double>(r.finalError), r.rawSize, r.packedSize, static_cast<double>(r.ratio),
                  static_cast<double>(r.elapsed));
    return text;
}

int AnimpackRun(int argc, const char* const* argv, std::string& out, std::string& err) {
    constexpr int kUsage = 64;
    PackParams_t params;
    std::string positional[3];
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option in last place has no value to take, so it falls through to the final branch
        // and yields the usage text.
        if (arg == "--error" && i + 1 < argc) {
            if (!ParseFloat(argv[++i], &params.targetError)) {
                err = "animpack: --error needs a number not below 0, not '" + std::string(argv[i]) + "'\n";
                return kUsage;
            }
        } else if (arg == "--budget" && i + 1 < argc) {
            if (!ParseFloat(argv[++i], &params.timeBudget)) {
                err = "animpack: --budget needs seconds not below 0, not '" + std::string(argv[i]) + "'\n";
                return kUsage;
            }
        } else if (arg == "--giveup") {
            params.giveUp = 1;
        } else if (count < 3 && arg.rfind("--", 0) != 0) {
            positional[count++] = arg;
        } else {
            // Unknown options and a fourth path end up here. Since -1 is not 3, the usage text
            // appears even when three paths were already read.
            count = -1;
            break;
        }
    }
    if (count != 3) {
        err = "usage: animpack <raw.bsa> <skin.cms> <out.bca> [--error E] [--budget S] [--giveup]\n";
        return kUsage;
    }
    std::string error;
    RawAnimationData_c* raw = AnimpackReadRaw(positional[0], error);
    if (raw == nullptr) {
        err = "animpack: " + error + "\n";
        return kUsage;
    }
    std::shared_ptr<Skeleton_c> skeleton;
    std::vector<SkinVertex_t> vertices;
    if (!AnimpackReadSkin(positional[1], skeleton, vertices, error)) {
        raw->ReleaseRef();
        err = "animpack: " + error + "\n";
        return kUsage;
    }
    // The skin holds plain pointers, so skeleton and vertices must stay alive and unchanged until
    // PackAnimation returns.
    AnimSkin_t skin{skeleton.get(), vertices.data(), static_cast<std::int32_t>(vertices.size())};
    auto* source = static_cast<RawAnimation_c*>(raw->CreateInstance());
    PackResult_t result;
    const int status = PackAnimation(positional[2].c_str(), source, &skin, params, &result);
    // The instance is released before the data that created it.
    source->Release();
    raw->ReleaseRef();
    // The report is written whatever the status, so a failed pack still prints its message, and
    // err stays untouched.
    out = AnimpackFormatResult(result);
    return status;
}
