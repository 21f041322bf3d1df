// Textures loaded by name. A name is resolved to a registered file of the
// virtual file system (an image name is served by a ".dds" file of the same
// base name when one is registered); the file's extension and, for DDS
// files, the header's cube or volume flag pick the class; textures are
// shared through a table keyed by the file's name, with reference counts.
//
// Other names: RenderGetNormalizationCubeMap is RenderGetNormalizationMap.
#pragma once

#include "engine/qvt/render/render_resources.h"

#include "platform/d3d9/d3d9.h"

class File_c;

// The shared texture with one more reference, or a new one (count 1); null
// for an empty name or a name no file answers to. Release it with
// RenderReleaseObject.
RenderTextureObject_c* RenderLoadTexture(const char* name, platform::D3DPOOL pool);
// The file a texture name stands for; null when none.
File_c* RenderFindTextureFile(const char* name);
// Marks the table entry of the file's name (or of the name, without a file)
// deleted; false when there is none.
bool RenderForgetTexture(File_c* file, const char* name);
// The normalisation cube map: "normalization-map.dds" when such a file
// exists, else a procedural one of the size, shared under its name.
RenderTextureObject_c* RenderGetNormalizationMap(std::int32_t size);
// Adds a texture to the table under a key that lives as long as it (the
// procedural cube map's own name); false when the table is full or the key
// is taken.
bool RenderRegisterTextureName(const char* key, RenderTextureObject_c* texture);
// The texture the table holds under the key, without a new reference.
RenderTextureObject_c* RenderFindLoadedTexture(const char* key);
