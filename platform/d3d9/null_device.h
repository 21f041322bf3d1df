// The null Direct3D 9 device and what tests set and read on it.
//
// The device keeps every resource in memory in the device's layout (levels,
// pitches, pools), checks arguments, answers locks, copies and clears on those
// bytes, keeps the device state (targets, textures, streams, render states)
// and draws nothing. Every call it takes goes to one call log (unless it is
// switched off). Device loss is simulated: after lose_device(n) the next n
// answers of TestCooperativeLevel, Present, GetData and Reset are
// D3DERR_DEVICELOST, then the device answers D3DERR_DEVICENOTRESET until a
// Reset succeeds; other calls go on with D3D_OK.
// A Reset fails (D3DERR_INVALIDCALL) while a default-pool resource, or a
// reference to the back buffer or the automatic depth surface taken by the
// caller, is alive; managed and system-memory contents survive it.
//
// What the adapter reports (modes, desktop mode, capabilities, identifiers,
// depth formats, four-sample support) is configured here before the device
// is created; reset() restores the defaults.
#pragma once

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/shader_tokens.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform::d3d9null {

// Back to the defaults: one adapter "Null Direct3D adapter" with the modes
// 640x480 … 1920x1080 in X8R8G8B8 at 60 Hz, desktop 1920x1080, shader model
// 3.0 capabilities with every blend factor and textures of any size, depth
// formats D24S8, D24X8, D32, D16, every known format filterable, no
// four-sample multisampling; an empty call log and no pending failures. Live
// devices keep their state.
void reset();

void set_adapter_modes(const std::vector<D3DDISPLAYMODE>& modes);
void set_display_mode(const D3DDISPLAYMODE& mode);
D3DCAPS9 default_caps();
void set_caps(const D3DCAPS9& caps);
// Sets an adapter's description; adapters up to this one come into being.
void set_adapter_identifier(UINT adapter, const char* description);
void set_depth_formats(const std::vector<D3DFORMAT>& formats);
// Formats the adapter will not filter: CheckDeviceFormat with the filter
// query usage (0x20000) answers D3DERR_NOTAVAILABLE for them. By default every
// known format filters.
void set_unfiltered_formats(const std::vector<D3DFORMAT>& formats);
void set_multisample4(bool available);

// Loses every live device for `count` answers (negative: until told
// otherwise by another call).
void lose_device(int count = 1);
// The next call of this name (a device or Direct3D operation, "Lock" for a
// buffer lock, "LockRect" for a texture level) answers `result` and does
// nothing else.
void fail_next(const char* call, HRESULT result);
// Event queries answer S_FALSE this many times after each Issue.
void set_query_latency(int polls);

// Every call in order: its name and arguments ("SetTexture(0, #4)"); objects
// are named by "#" and their creation number, null by "null".
std::vector<std::string>& call_log();
// Switches the log off (nothing is written to it, not even notes) or on
// again; reset() switches it on. For benchmarks, whose allocation counts the
// log's lines would otherwise fill.
void set_call_log(bool on);
// Puts a line of the caller's into the log (tests mark their own events).
void note(const std::string& line);
// Number of log lines that start with `prefix`.
int count_calls(const std::string& prefix);
// The log name of an object ("#4"), "null" for null.
std::string name_of(const IUnknownD3D* object);

// The bytes of a surface (row after row at its pitch) or a buffer.
std::vector<std::uint8_t> read_back(IDirect3DSurface9* surface);
std::vector<std::uint8_t> read_back(IDirect3DVertexBuffer9* buffer);
std::vector<std::uint8_t> read_back(IDirect3DIndexBuffer9* buffer);
// The references an object holds now.
ULONG ref_count(IUnknownD3D* object);
// Devices created and not yet released; live resources of a pool.
int live_devices();
int live_resources(D3DPOOL pool);
// The last ramp a device was given.
D3DGAMMARAMP device_gamma_ramp();
// Where the device window's client area stands on the desktop: presents
// place the back buffer there in the front buffer (0, 0 until set).
void set_window_origin(LONG x, LONG y);
// The program behind a shader object; false for anything else.
bool shader_program(IUnknownD3D* shader, ShaderProgramRef* out);
// The device's 256 float4 constants of vertex or pixel shaders.
const float* shader_constants(IDirect3DDevice9* device, bool pixel);

}  // namespace platform::d3d9null
