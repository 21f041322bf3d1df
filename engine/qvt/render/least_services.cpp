#include "engine/qvt/render/least_services.h"

namespace {
std::uint32_t g_screenGroups = 0;
bool g_frontCopyMade = false;
bool g_drawBuffers = false;
}  // namespace

void ScreenInit() { g_screenGroups = 0; }
std::uint32_t ScreenGetBufferGroups() { return g_screenGroups; }
void ScreenCreateBuffers(std::uint32_t groups) { g_screenGroups = groups; }
void ScreenReleaseBuffers() { g_screenGroups = 0; }
void ScreenClearFrontCopyMade() { g_frontCopyMade = false; }
bool ScreenFrontCopyMade() { return g_frontCopyMade; }

void DrawCreateBuffers() { g_drawBuffers = true; }
void DrawReleaseBuffers() { g_drawBuffers = false; }
bool DrawBuffersCreated() { return g_drawBuffers; }

void RenderInvalidateShaderConstants() {}

void TextureQualityLoadTables() {}
