// The OpenGL backend of the Direct3D stand-in: an OpenGL 3.3 core context
// (EGL without a window system, so it runs headless on Mesa's llvmpipe) and
// the renderer the device core draws through. The device core keeps the
// resources; at each draw the renderer uploads what changed (textures from
// their levels, DXT through S3TC when the context offers it, else decoded),
// draws with GLSL generated for the fixed-function state in force (compiled
// at first use and cached), and keeps the drawn (or wholly cleared) target in
// GL until the device core reads its copy.
//
// Conventions kept: depth 0 … 1, pixel centres on integer coordinates, rows
// stored from the top (so no picture is flipped and D3D's culling sense holds
// for every target).
#pragma once

#include "platform/d3d9_base/d3d9_types.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform::d3d9gl {

// Opens the context and installs the renderer; false, with the reason in
// `why`, when no OpenGL 3.3 context can be made here.
bool Install(std::string* why = nullptr);
// Uninstalls the renderer and closes the context.
void Uninstall();
bool Installed();
// Waits until the work handed to GL so far is done (llvmpipe draws on its
// own threads later): what benches compare when they count finished work.
void Finish();
// DXT textures decoded at upload even when S3TC is offered (so both paths
// can be checked); whether the context offers S3TC.
void SetForceDxtDecode(bool on);
bool HasS3tc();
// The fences the renderer holds for event queries (each issued query keeps
// one until it is issued again or released).
std::size_t LiveFenceCount();
// The GL renderer's name (GL_RENDERER), "" when not installed.
std::string RendererName();

// Compiles and links two GLSL stages outside any draw (the context must be
// installed) and lists the linked program's active uniforms by name (array
// names without their index); false, with the reason, when either fails.
bool LinkProgramUniforms(const std::string& vertex, const std::string& fragment, std::vector<std::string>* uniforms,
                         std::string* log);

// Where presented frames go: the window and the frame's texels (ARGB rows
// from the top, the device's gamma ramp applied, alpha opaque). Without a
// sink a present shows nothing (headless runs).
using PresentSink = std::function<void(HWND window, const std::uint32_t* argb, UINT width, UINT height)>;
void SetPresentSink(PresentSink sink);
// Install, with presents shown in the windows of the window backend in use.
bool InstallOnWindows(std::string* why = nullptr);

}  // namespace platform::d3d9gl
