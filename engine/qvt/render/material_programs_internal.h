// The written material families' sources and interfaces (shared by the
// registry and the file holding the GLSL).
#pragma once

#include "engine/qvt/render/material_programs.h"

#include <vector>

struct MaterialFamilySource_t {
    std::int32_t code;
    const char* defines;  // the family's own switches, before both stages
    const char* vertexInclude;
    const char* vertexBody;
    const char* pixelInclude;
    const char* pixelBody;
    MaterialProgramInterface_t vertex;
    MaterialProgramInterface_t pixel;
};

const std::vector<MaterialFamilySource_t>& MaterialFamilySources();

// Appends the lit mesh families beyond diffuse (specular, environment,
// bump-mapped) and the unlit, flame and sky families.
void MaterialAppendLitFamilies(std::vector<MaterialFamilySource_t>& sources);
