#include "engine/qvt/world/screen_overlays.h"

#include "engine/qvt/world/devir_frame.h"

void DevirDrawDistortionTrails() { DevirFrameLogAdd("DevirDrawDistortionTrails", 0); }
void DevirDrawScreenFlash() { DevirFrameLogAdd("DevirDrawScreenFlash", 0); }
void DevirDrawScreenFade() { DevirFrameLogAdd("DevirDrawScreenFade", 0); }
