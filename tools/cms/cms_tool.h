// Our ".cms" mesh writer and dumper, on the engine's own mesh-file codec.
//
// `CmsBuildFromObj` turns a Wavefront OBJ text into a mesh body and its vertex
// and index data in one engine vertex format:
//   v x y z [r g b]   position (and vertex colour, 0..1)
//   vt u v, vn x y z  texture coordinates and normals
//   f a/b/c ...       faces (polygons are fanned into triangles)
//   usemtl name       starts a fragment drawn with material "name"
//   g name            starts a vertex block (tiled meshes)
// and these lines of our own, which other OBJ readers skip:
//   vb i0 i1 i2 i3 w0 w1 w2 w3   bone slots and weights (0..255) of the
//                                next position, for skinned formats
//   attach slot bone x y z yaw pitch roll scale
//   sphere kind x y z radius     kind 0 attacker, 1 attacker-receiver,
//                                2 receiver
//   cover part minx miny minz maxx maxy maxz
//
// Packed positions are stored as c = (p + 1) * s / 2 (static formats) or
// c = p * s (skinned formats) for the pack scale s; texture coordinates as
// u * 2048; normals, tangents and binormals as packed colour words. The
// tangent frame is any frame around the normal (the tool has no UV-aligned
// tangent builder).
#pragma once

#include "engine/qvt/scene/mesh_file.h"

#include <cstdint>
#include <string>

struct CmsOptions_t {
    std::int32_t format = 0;                 // engine vertex format
    std::uint32_t version = kMeshFileVersion;
    bool tiled = false;
    std::int32_t bones = 0;                  // skeleton bones (skinned formats)
    bool shadow = false;                     // one shadow fragment of all triangles
    float packScale = 512.0f;                // stored (header flag) when not 512
    std::uint32_t extraFlags = 0;            // ORed into the header
    std::uint32_t tileParams[3] = {16, 16, 0};
};

// The material class the tool writes and reads: the shared material fields
// without parameters, registered under `className` (default "k_diffuse")
// unless a class of that name is registered already.
void CmsRegisterMaterialClass(const char* className = "k_diffuse");
// The same class registered under `className` even where the material layer
// has a class of that name (tests that watch the drawing through its
// recorded steps).
void CmsForcePlainMaterialClass(const char* className = "k_diffuse");

// False with a message naming the line when the OBJ text cannot be used.
bool CmsBuildFromObj(const std::string& objText, const CmsOptions_t& options, MeshFileBody_t& body,
                     MeshFileMemory_c& data, std::string& error);

// Writes a whole file (version word and sections); false when it cannot.
bool CmsWriteFile(const std::string& path, std::uint32_t version, MeshFileBody_t& body, MeshFileMemory_c& data);
// Reads a whole file; false when it is refused (a warning says why).
bool CmsReadFile(const std::string& path, MeshFileBody_t& body, MeshFileMemory_c& data, std::uint32_t* version);

// A readable listing of a mesh: header, counts, fragments, first vertices.
std::string CmsDump(const MeshFileBody_t& body, const MeshFileMemory_c& data, std::uint32_t version);
