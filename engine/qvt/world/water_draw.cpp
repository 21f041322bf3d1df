#include "engine/qvt/world/water_draw.h"

#include "engine/qvt/world/devir_frame.h"

void WaterDraw(SceneCameraInfo_t*, RenderTarget_c*, RenderTarget_c*) { DevirFrameLogAdd("WaterDraw", 0); }
void WaterDrawFlatPlane(SceneCameraInfo_t*) { DevirFrameLogAdd("WaterDrawFlatPlane", 0); }
