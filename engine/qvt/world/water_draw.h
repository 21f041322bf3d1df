// The water passes the world frame calls: the full water pass of a view
// (refraction, reflection, the open-water surface, shore foam) into a target
// with its depth surface, and the flat water plane of the simple water. Not
// built yet: both draw nothing and only note the call in the world frame's
// log (DevirFrameLog).
#pragma once

class RenderTarget_c;
struct SceneCameraInfo_t;

void WaterDraw(SceneCameraInfo_t* camera, RenderTarget_c* target, RenderTarget_c* depth);
void WaterDrawFlatPlane(SceneCameraInfo_t* camera);
