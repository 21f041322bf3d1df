// The engine's vertex formats and the file's vertex-format flags of ".cms"
// meshes: the conversion between the two, the engine format table (stride,
// vertex-buffer format code, element offsets, position decoder) and the
// accessors that read positions, normals and bone data out of any format.
#pragma once

#include "engine/qvt/geom/records.h"

#include <cstdint>

// File vertex-format flags.
enum : std::uint32_t {
    VFMT_PACKPOS = 0x1,  // positions as four 16-bit integers
    VFMT_BONES = 0x2,    // bone indices and weights
    VFMT_BUMP = 0x4,     // tangent frame
    VFMT_COLOR = 0x8,    // vertex colour
    VFMT_UV2 = 0x10,     // named in messages only
};

enum class VertexDecoder : std::uint8_t {
    None,     // an empty table row
    Static,   // packed c -> 2c / s - 1
    Skinned,  // packed c -> c / s
    Float,    // three f32 as stored
};

struct VertexFormat_t {
    std::int32_t stride;
    std::uint32_t bufferFormat;  // the code vertex-buffer creation takes
    std::int32_t normalOffset;   // 0 when the format has no normal
    std::int32_t boneIndexOffset;
    std::int32_t boneWeightOffset;
    std::int32_t texcoordOffset;
    std::int32_t extraOffset;  // colour; -1 when none
    VertexDecoder decoder;
};

constexpr std::int32_t kEngineVertexFormats = 18;

// Fills the table once at start-up, before any mesh loads (idempotent).
void VertexFormatsInit();
// The row of an engine format; null outside the table or for an empty row.
const VertexFormat_t* VertexFormatGet(std::int32_t format);

// File flags -> engine format; any combination outside the table is fatal,
// naming the set flags. The header flags are not consulted.
std::int32_t vfmtToEngine(std::uint32_t headerFlags, std::uint32_t fileFlags);
// Engine format -> file flags, BONES added for skinned meshes; formats
// without a file form are fatal.
std::uint32_t vfmtToFile(std::int32_t engineFormat, bool skinned);

// (x, y, z, 1) through the format's decoder; s is the mesh's pack scale.
Vec4_t VertexGetPosition(std::int32_t format, const void* vertex, float packScale);
// Each of bytes 2, 1, 0 of the packed normal word as b / 255 * 2 - 1.
Vec4_t VertexGetNormal(std::int32_t format, const void* vertex);
// The four bone index bytes, each divided by 3, in the same byte order.
std::uint32_t VertexGetBoneIndices(std::int32_t format, const void* vertex);
const std::uint8_t* VertexGetBoneWeights(std::int32_t format, const void* vertex);
