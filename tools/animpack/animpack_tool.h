// The animation packer's command: reads a raw animation (".bsa") and the skin
// of a skinned mesh file (its skeleton and every vertex a skinned fragment
// draws), packs the animation into a ".bca" file and reports the result.
#pragma once

#include "engine/qvt/scene/animation_packer.h"
#include "engine/qvt/scene/mesh_file.h"

#include <memory>
#include <string>
#include <vector>

class RawAnimationData_c;

// The data with one reference, or null with a message naming the file.
RawAnimationData_c* AnimpackReadRaw(const std::string& path, std::string& error);

// The skin of a mesh file: the skeleton and the vertices of its skinned
// fragments (weights 0..255, bone slots through each fragment's bone map).
// False with a message naming the file and the bad value.
bool AnimpackReadSkin(const std::string& path, std::shared_ptr<Skeleton_c>& skeleton,
                      std::vector<SkinVertex_t>& vertices, std::string& error);

// The printed result record.
std::string AnimpackFormatResult(const PackResult_t& result);

// The whole command: `<raw.bsa> <skin> <out.bca> [--error E] [--budget S]
// [--giveup]`. Returns the pack status, or 64 for bad arguments or inputs;
// the report goes to out, problems to err.
int AnimpackRun(int argc, const char* const* argv, std::string& out, std::string& err);
