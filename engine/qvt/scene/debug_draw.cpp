#include "engine/qvt/scene/debug_draw.h"

#include "engine/qvt/render/draw.h"

void DebugDrawTriangle(const Triangle_t* triangle, std::uint32_t colour) {
    DrawBegin(platform::D3DPT_TRIANGLELIST);
    DrawSetColor(colour);
    DrawVertex3f(triangle->v0.x, triangle->v0.y, triangle->v0.z);
    DrawVertex3f(triangle->v1.x, triangle->v1.y, triangle->v1.z);
    DrawVertex3f(triangle->v2.x, triangle->v2.y, triangle->v2.z);
    DrawEnd();
}
