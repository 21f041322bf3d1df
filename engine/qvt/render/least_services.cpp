#include "engine/qvt/render/least_services.h"

namespace {
bool g_drawBuffers = false;
}  // namespace

void DrawCreateBuffers() { g_drawBuffers = true; }
void DrawReleaseBuffers() { g_drawBuffers = false; }
bool DrawBuffersCreated() { return g_drawBuffers; }

void TextureQualityLoadTables() {}
