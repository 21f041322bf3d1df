// The overlays the world frame puts over each view: the distortion trails
// (into the refraction layer), the screen flash and the screen fade. Not
// built yet: they draw nothing and only note the call in the world frame's
// log (DevirFrameLog).
#pragma once

void DevirDrawDistortionTrails();
void DevirDrawScreenFlash();
void DevirDrawScreenFade();
