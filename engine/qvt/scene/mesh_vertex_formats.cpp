/*
 * Reads vertices of differing layouts through one table of strides, offsets and decoders. The two
 * conversions search the same pair list, one by flags and one by format, while the accessors fetch
 * their row through Format and then read the raw bytes at its offsets. The first lookup fills the
 * table if start-up has not done so yet.
 */
#include "engine/qvt/scene/mesh_vertex_formats.h"

#include "engine/qvt/kernel/fatal_error.h"

#include <cstring>
#include <string>

namespace {

VertexFormat_t g_formats[kEngineVertexFormats];
bool g_ready = false;

constexpr VertexFormat_t Row(std::int32_t stride, std::uint32_t code, std::int32_t normal, std::int32_t bones,
                             std::int32_t weights, std::int32_t tex, std::int32_t extra, VertexDecoder decoder) {
    return VertexFormat_t{stride, code, normal, bones, weights, tex, extra, decoder};
}

// File flags and the engine format they select.
struct FilePair {
    std::uint32_t flags;
    std::int32_t format;
};
// Formats 2, 3, 8 and 17 have table rows but no pair here, so vfmtToFile stops on them. Flags 5,
// PACKPOS with BUMP, give format 1.
constexpr FilePair kFilePairs[] = {{0, 9}, {1, 0}, {3, 5}, {5, 1}, {7, 6}, {8, 10}, {9, 4}, {11, 7}};

const VertexFormat_t& Format(std::int32_t format) {
    const VertexFormat_t* f = VertexFormatGet(format);
    if (f == nullptr) FatalError("Unknown engine vertex format '%d'.", format);
    return *f;
}

std::int16_t Short(const std::uint8_t* p) {
    std::int16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

}  // namespace

void VertexFormatsInit() {
    using D = VertexDecoder;
    // Blanking the whole table first leaves rows 11 to 16 at decoder None, which VertexFormatGet
    // reports as null.
    for (auto& f : g_formats) f = Row(0, 0, 0, -1, -1, -1, -1, D::None);
    g_formats[0] = Row(16, 0x200, 8, -1, -1, 12, -1, D::Static);
    g_formats[1] = Row(24, 0x300, 8, -1, -1, 20, -1, D::Static);
    g_formats[2] = Row(24, 0x300, 8, -1, -1, 20, -1, D::Static);
    g_formats[3] = Row(12, 0x2, 0, -1, -1, 8, -1, D::Static);
    g_formats[4] = Row(20, 0x202, 8, -1, -1, 12, 16, D::Static);
    g_formats[5] = Row(24, 0x300, 8, 16, 20, 12, -1, D::Skinned);
    g_formats[6] = Row(32, 0x400, 8, 24, 28, 20, -1, D::Skinned);
    g_formats[7] = Row(28, 0x202, 8, 16, 20, 12, 24, D::Skinned);
    g_formats[8] = Row(20, 0x102, 0, 16, 12, 8, -1, D::Skinned);
    g_formats[9] = Row(20, 0x202, 12, -1, -1, 16, -1, D::Float);
    g_formats[10] = Row(24, 0x300, 12, -1, -1, 16, 20, D::Float);
    g_formats[17] = Row(12, 0x2, 0, -1, -1, -1, -1, D::Float);
    g_ready = true;
}

const VertexFormat_t* VertexFormatGet(std::int32_t format) {
    if (!g_ready) VertexFormatsInit();
    if (format < 0 || format >= kEngineVertexFormats) return nullptr;
    return g_formats[format].decoder == VertexDecoder::None ? nullptr : &g_formats[format];
}

std::int32_t vfmtToEngine(std::uint32_t, std::uint32_t flags) {
    for (const FilePair& p : kFilePairs)
        if (p.flags == flags) return p.format;
    // Reached only for flags without a pair: 0x12 collects ",UV2,BONES", and the leading comma is
    // cut before the message.
    std::string names;
    static const std::pair<std::uint32_t, const char*> kNames[] = {
        {VFMT_PACKPOS, ",PACKPOS"}, {VFMT_BUMP, ",BUMP"}, {VFMT_COLOR, ",COLOR"}, {VFMT_UV2, ",UV2"}, {VFMT_BONES, ",BONES"}};
    for (const auto& n : kNames)
        if (flags & n.first) names += n.second;
    if (!names.empty()) names.erase(0, 1);
    FatalError("Unknown vertex format '%d' (known flags: %s) in vfmtToEngine.", static_cast<int>(flags), names.c_str());
}

// The BONES bit turns a static format into a skinned file form: format 0 with skinned set gives 1
// | 2 = 3, which reads back as format 5. The pairs of formats 5, 6 and 7 carry the bit already.
std::uint32_t vfmtToFile(std::int32_t format, bool skinned) {
    for (const FilePair& p : kFilePairs)
        if (p.format == format) return p.flags | (skinned ? VFMT_BONES : 0u);
    FatalError("INTERNAL ERROR: Unsupported format '%d' in vfmtToFile.", format);
}

Vec4_t VertexGetPosition(std::int32_t format, const void* vertex, float s) {
    const auto* v = static_cast<const std::uint8_t*>(vertex);
    const VertexFormat_t& f = Format(format);
    if (f.decoder == VertexDecoder::Float) {
        float p[3];
        std::memcpy(p, v, sizeof p);
        return Vec4_t{p[0], p[1], p[2], 1.0f};
    }
    // With s = 1000, a stored 750 becomes 0.75 when skinned and 2 * 750 / 1000 - 1 = 0.5 when
    // static. Here s must not be 0; the Float branch above ignores it.
    const float c[3] = {float(Short(v)), float(Short(v + 2)), float(Short(v + 4))};
    if (f.decoder == VertexDecoder::Skinned) return Vec4_t{c[0] / s, c[1] / s, c[2] / s, 1.0f};
    return Vec4_t{2.0f * c[0] / s - 1.0f, 2.0f * c[1] / s - 1.0f, 2.0f * c[2] / s - 1.0f, 1.0f};
}

Vec4_t VertexGetNormal(std::int32_t format, const void* vertex) {
    const auto* b = static_cast<const std::uint8_t*>(vertex) + Format(format).normalOffset;
    auto unpack = [](std::uint8_t x) { return x / 255.0f * 2.0f - 1.0f; };
    // x sits in byte 2 and z in byte 0. A byte of 0 gives -1 and 255 gives 1.
    return Vec4_t{unpack(b[2]), unpack(b[1]), unpack(b[0]), 1.0f};
}

std::uint32_t VertexGetBoneIndices(std::int32_t format, const void* vertex) {
    const VertexFormat_t& f = Format(format);
    // Four zero indices also give 0, so the result alone does not tell whether the format has
    // bones.
    if (f.boneIndexOffset < 0) return 0;
    std::uint8_t b[4];
    std::memcpy(b, static_cast<const std::uint8_t*>(vertex) + f.boneIndexOffset, 4);
    for (auto& x : b) x = static_cast<std::uint8_t>(x / 3);
    std::uint32_t word;
    std::memcpy(&word, b, 4);
    return word;
}

const std::uint8_t* VertexGetBoneWeights(std::int32_t format, const void* vertex) {
    const VertexFormat_t& f = Format(format);
    // The result points into the caller's vertex and lives only as long as that memory.
    if (f.boneWeightOffset < 0) return nullptr;
    return static_cast<const std::uint8_t*>(vertex) + f.boneWeightOffset;
}
