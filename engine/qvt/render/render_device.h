// The 3D layer's render device: it creates the Direct3D object and the one
// device both render layers draw with, keeps the display-mode list and the
// current video mode, creates or resets the device for a mode (placing the
// window in windowed mode and handing the device to the hw3d layer), builds
// the blend remap tables from the device's capabilities, sets the gamma ramp
// and reports every failed Direct3D call (RenderDXAssert). Acquisition,
// loss, reset and the present are in render_acquire.h.
//
// Other names: RenderSetModeRequest is also called "RenderSetMode" and its
// record "RenderModeRequest"; RenderChangeVideoMode "RenderSetVideoMode".
#pragma once

#include "engine/display/render_mode.h"
#include "engine/zv/callbacker.h"

#include "platform/d3d9/d3d9.h"

#include <cstdint>

extern platform::IDirect3D9* g_pD3D;
extern platform::IDirect3DDevice9* g_pD3DDevice;

// The requested video mode; a default request takes its adapter from
// "r_useadapter".
struct RenderModeRequest_t {
    RenderModeRequest_t();
    std::int32_t width = 640;
    std::int32_t height = 480;
    std::uint8_t windowed = 1;
    std::int32_t refreshRate = 0;
    std::int32_t meshInstancePoolSize = 0;
    std::int32_t secondPoolSize = 0;
    std::int32_t adapter = 0;
    std::uint8_t vsync = 0;
    std::uint8_t multisample = 0;
};

// An entry of the display-mode list (newest first).
struct RenderModeNode_t {
    RenderMode_t mode;
    RenderModeNode_t* next;
    RenderModeNode_t* prev;
};

void RenderSetModeRequest(const RenderModeRequest_t* request);
const RenderModeRequest_t& RenderGetModeRequest();
// Creates the device with the requested mode, or with the mode table's
// entries walking down from the configured one; false when no mode works.
bool RenderInit();
void RenderShutdown();
// Creates or resets the device for the mode; true when a device exists.
bool RenderApplyVideoMode(const RenderMode_t* mode);
// Picks a mode by size (0 x 0: the current size) and applies it.
bool RenderChangeVideoMode(std::int32_t width, std::int32_t height, bool windowed);
// The windowed mode that fits the main window's client area.
const RenderMode_t* GetWindowedModeInfo();
RenderMode_t* RenderGetVideoMode();
RenderModeNode_t* RenderGetDisplayModes();
void RenderApplyGamma(bool force, float gamma, float red, float green, float blue);
std::int32_t RenderVideoMemoryMB();
// The pixel and vertex shader versions (major in the high byte, minor in the
// low byte) of the HAL device of adapter "r_useadapter" (adapter 0 when that
// one does not exist). A failed query is reported (RenderDXAssert) and gives
// 0 for both, as does the absence of Direct3D.
void RenderGetShaderVersions(std::uint16_t& pixel, std::uint16_t& vertex);
// The multisample type of the current mode.
platform::D3DMULTISAMPLE_TYPE RenderGetMultisampleType();
// The adapter of the device, -1 before the first device.
std::int32_t RenderGetCurrentAdapter();

// Maps D3DRS_SRCBLEND and D3DRS_DESTBLEND values through the remap tables,
// then sets the state through the state cache.
bool RenderSetRenderState(platform::D3DRENDERSTATETYPE state, std::uint32_t value);
platform::D3DBLEND RenderRemapSrcBlend(platform::D3DBLEND blend);
platform::D3DBLEND RenderRemapDestBlend(platform::D3DBLEND blend);

// The device's integer depth-scale factor (1 from the device's creation):
// it scales the depth row of the shadow map's texture matrices.
std::int32_t& RenderDepthScale();

// While set, RenderApplyVideoMode leaves the window where it is.
void RenderSetWindowPlacementLock(bool locked);
bool RenderGetWindowPlacementLock();

// RenderModeSetEvent (fired after a mode has been set) is declared in
// engine/display/render_mode.h.
// The options screen's switch between windowed and full screen; the device
// listens to it.
Callbacker_T<bool>& RenderWindowModeToggleEvent();

// Reports a failed Direct3D call: "<file>(<line>) : DXAssert() failed,
// <result text>" as an error on "QXE". The call text and the two trailing
// numbers are not part of the report.
void RenderDXAssert(const char* call, const char* file, std::int32_t line, platform::HRESULT hr, std::int32_t,
                    std::int32_t);
// The text of a result: its name and meaning, or "code=0x%08x (%d)".
const char* RenderErrorText(platform::HRESULT hr, char (&buffer)[64]);

// Runs a Direct3D call and reports it when it does not answer D3D_OK; the
// expression's value is the result.
#define RENDER_DX(call)                                                                                   \
    ([&]() -> ::platform::HRESULT {                                                                       \
        const ::platform::HRESULT render_hr_ = (call);                                                    \
        if (render_hr_ != ::platform::D3D_OK) RenderDXAssert(#call, __FILE__, __LINE__, render_hr_, -1, -1); \
        return render_hr_;                                                                                \
    }())
