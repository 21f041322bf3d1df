#include "game/location/decal_render.h"

#include "game/location/decals.h"

const platform::D3DVERTEXELEMENT9 kDecalVertexElements[4] = {
    {0, 0, platform::D3DDECLTYPE_SHORT4, platform::D3DDECLMETHOD_DEFAULT, platform::D3DDECLUSAGE_POSITION, 0},
    {0, 8, platform::D3DDECLTYPE_D3DCOLOR, platform::D3DDECLMETHOD_DEFAULT, platform::D3DDECLUSAGE_NORMAL, 0},
    {0, 12, platform::D3DDECLTYPE_FLOAT2, platform::D3DDECLMETHOD_DEFAULT, platform::D3DDECLUSAGE_TEXCOORD, 0},
    platform::D3DDECL_END(),
};
static_assert(sizeof(decal_vertex_s) == 20);

decal_frag_object_class_c::decal_frag_object_class_c()
    : SceneObjectClass_c("dfrg", SceneClassRegistry().NextClassIndex(), &SceneClassRegistry()) {
    flags_ |= 0x3000;
}

decal_object_class_c::decal_object_class_c()
    : SceneObjectClass_c("decl", SceneClassRegistry().NextClassIndex(), &SceneClassRegistry()) {
    flags_ |= 0x3000;
}
