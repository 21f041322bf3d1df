/*
 * Carries out Direct3D 9 style draws, clears and presents with desktop OpenGL 3.3 on an EGL
 * context that has no window surface. Install opens the context, builds the single GlRenderer and
 * registers it; Uninstall takes these down in the opposite order, because the renderer's
 * destructor still makes GL calls. A draw binds its target, condenses the render state into a
 * ProgramKey, generates and caches GLSL for that key, then sets uniforms, textures and states and
 * submits the vertices. Images are matched to GL textures by uid and refreshed when their
 * generation differs. Drawn texels stay in GL until something needs the bytes.
 */
#include "platform/d3d9_gl/gl_device.h"

#include "platform/d3d9/d3d9_renderer.h"
#include "platform/d3d9/d3dx_image.h"
#include "platform/image/dxt_decode.h"
#include "platform/window/backend.h"

// Has to stand before the GL headers: glext.h declares prototypes for the later entry points only
// when this is defined, and the code below calls them directly.
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace platform::d3d9gl {

namespace gl_device_detail {

// The display may outlive the context: closeContext destroys the context but leaves the display
// initialised. EGL_NO_DISPLAY means there is nothing to close.
struct Context {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
};

// Each step needs the one before it: display, API, context, then making it current on the calling
// thread. On failure *why is set and whatever was already made stays in *c, so the caller has to
// pass it to closeContext, as Install does.
bool openContext(Context* c, std::string* why) {
    // An extension entry point has to be looked up at run time, and the result may be null where
    // EGL lacks it.
    const auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) {
        *why = "EGL has no eglGetPlatformDisplayEXT";
        return false;
    }
    // The surfaceless platform needs no window system. There is no default framebuffer to draw
    // into, so all rendering goes through framebuffer objects.
    c->display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    // Initialising an initialised display does nothing more.
    if (c->display == EGL_NO_DISPLAY || !eglInitialize(c->display, &major, &minor)) {
        *why = "no surfaceless EGL display";
        // Forgetting a display that did not initialise lets closeContext return at once instead of
        // making calls on it.
        c->display = EGL_NO_DISPLAY;
        return false;
    }
    // The bound API decides what eglCreateContext makes, and EGL starts out with OpenGL ES, so
    // this has to come before the context is created.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        *why = "EGL offers no desktop OpenGL";
        return false;
    }
    // A core profile has no usable default vertex array object and no single extension string.
    // GlRenderer therefore creates its own vertex array and asks for extension names one by one.
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    // No config is named because the context is never paired with an EGL surface; the framebuffer
    // objects choose their own formats.
    c->context = eglCreateContext(c->display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (c->context == EGL_NO_CONTEXT) {
        *why = "no OpenGL 3.3 core context";
        return false;
    }
    if (!eglMakeCurrent(c->display, EGL_NO_SURFACE, EGL_NO_SURFACE, c->context)) {
        *why = "the OpenGL context cannot be made current without a surface";
        return false;
    }
    return true;
}

// The display stays initialised for the rest of the run: terminating it
// unloads the driver, whose remaining allocations would then be reported as
// leaks of an unknown module; a later Install uses it again.
void closeContext(Context* c) {
    // Nothing was opened, or the display did not initialise. This makes the call harmless after an
    // openContext that failed early.
    if (c->display == EGL_NO_DISPLAY) return;
    // Released from the thread first, since EGL puts off destroying a context for as long as it is
    // current.
    eglMakeCurrent(c->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (c->context != EGL_NO_CONTEXT) eglDestroyContext(c->display, c->context);
    c->context = EGL_NO_CONTEXT;
}

// ---- vertex layouts ---------------------------------------------------------------

// Attribute locations by what a vertex element means: the fixed-function
// and the program vertex stages read the same names.
constexpr GLuint kAttrPosition = 0, kAttrColor0 = 1, kAttrNormal = 3, kAttrPSize = 4, kAttrBlendWeight = 5,
                 kAttrBlendIndices = 6, kAttrTangent = 7, kAttrTexCoord0 = 8, kAttrCount = 16;

// Draw and submit both go through this mapping, so the inputs recorded in the program key and the
// arrays enabled later agree. The results must match the layout(location) numbers in
// kVertexInputs: TEXCOORD with index 3 gives 8 + 3 = 11, which is a_tex3. -1 means that the vertex
// stage has no such input, and callers skip the element.
int attributeSlot(std::uint8_t usage, std::uint8_t index) {
    switch (usage) {
        // Both kinds of position share location 0; draw tells them apart by setting key.rhw for
        // POSITIONT.
        case D3DDECLUSAGE_POSITION:
        case D3DDECLUSAGE_POSITIONT: return index == 0 ? static_cast<int>(kAttrPosition) : -1;
        // Index 0 and 1 take locations 1 and 2, which is why the normal starts at 3.
        case D3DDECLUSAGE_COLOR: return index < 2 ? static_cast<int>(kAttrColor0 + index) : -1;
        case D3DDECLUSAGE_NORMAL: return index == 0 ? static_cast<int>(kAttrNormal) : -1;
        case D3DDECLUSAGE_PSIZE: return index == 0 ? static_cast<int>(kAttrPSize) : -1;
        case D3DDECLUSAGE_BLENDWEIGHT: return index == 0 ? static_cast<int>(kAttrBlendWeight) : -1;
        case D3DDECLUSAGE_BLENDINDICES: return index == 0 ? static_cast<int>(kAttrBlendIndices) : -1;
        case D3DDECLUSAGE_TANGENT: return index == 0 ? static_cast<int>(kAttrTangent) : -1;
        case D3DDECLUSAGE_TEXCOORD: return index < 8 ? static_cast<int>(kAttrTexCoord0 + index) : -1;
        default: return -1;
    }
}

// How GL reads one declaration type; false for types it cannot take.
struct AttributeFormat {
    // Passed straight to glVertexAttribPointer, so it holds either a component count or the enum
    // GL_BGRA, which stands in the same argument.
    GLint size;
    GLenum type;
    // GL_TRUE scales integers to 0..1 or -1..1, while GL_FALSE converts them to floats of the same
    // value: an unsigned byte 255 arrives as 1.0 or as 255.0.
    GLboolean normalized;
    UINT components;  // as the vertex stage sees them
};

// *f is written only when the answer is true. Callers skip an element of an unknown type, and the
// vertex stage then treats that input as absent.
bool attributeFormat(std::uint8_t type, AttributeFormat* f) {
    switch (type) {
        case D3DDECLTYPE_FLOAT1: *f = {1, GL_FLOAT, GL_FALSE, 1}; return true;
        case D3DDECLTYPE_FLOAT2: *f = {2, GL_FLOAT, GL_FALSE, 2}; return true;
        case D3DDECLTYPE_FLOAT3: *f = {3, GL_FLOAT, GL_FALSE, 3}; return true;
        case D3DDECLTYPE_FLOAT4: *f = {4, GL_FLOAT, GL_FALSE, 4}; return true;
        // Bytes B, G, R, A in memory: GL swaps them into r, g, b, a.
        case D3DDECLTYPE_D3DCOLOR: *f = {GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, 4}; return true;
        // Not normalised, unlike UBYTE4N below: the shader sees whole numbers from 0 to 255.
        case D3DDECLTYPE_UBYTE4: *f = {4, GL_UNSIGNED_BYTE, GL_FALSE, 4}; return true;
        case D3DDECLTYPE_SHORT2: *f = {2, GL_SHORT, GL_FALSE, 2}; return true;
        case D3DDECLTYPE_SHORT4: *f = {4, GL_SHORT, GL_FALSE, 4}; return true;
        case D3DDECLTYPE_UBYTE4N: *f = {4, GL_UNSIGNED_BYTE, GL_TRUE, 4}; return true;
        case D3DDECLTYPE_SHORT2N: *f = {2, GL_SHORT, GL_TRUE, 2}; return true;
        case D3DDECLTYPE_SHORT4N: *f = {4, GL_SHORT, GL_TRUE, 4}; return true;
        case D3DDECLTYPE_USHORT2N: *f = {2, GL_UNSIGNED_SHORT, GL_TRUE, 2}; return true;
        case D3DDECLTYPE_USHORT4N: *f = {4, GL_UNSIGNED_SHORT, GL_TRUE, 4}; return true;
        // GL accepts the packed 10-10-10-2 types only with a size of 4 (or GL_BGRA), although D3D
        // counts three components. The component count of 3 is what the texture-coordinate code
        // goes by.
        case D3DDECLTYPE_UDEC3: *f = {4, GL_UNSIGNED_INT_2_10_10_10_REV, GL_FALSE, 3}; return true;
        case D3DDECLTYPE_DEC3N: *f = {4, GL_INT_2_10_10_10_REV, GL_TRUE, 3}; return true;
        case D3DDECLTYPE_FLOAT16_2: *f = {2, GL_HALF_FLOAT, GL_FALSE, 2}; return true;
        case D3DDECLTYPE_FLOAT16_4: *f = {4, GL_HALF_FLOAT, GL_FALSE, 4}; return true;
        default: return false;
    }
}

// The elements an FVF stands for, all in stream 0.
std::vector<D3DVERTEXELEMENT9> elementsOfFvf(DWORD fvf) {
    std::vector<D3DVERTEXELEMENT9> list;
    // Running byte offset within the vertex. The add calls below follow the fixed memory order of
    // FVF vertices, so moving one would shift every element after it. Position, normal and one 2D
    // coordinate set land at 0, 12 and 24.
    WORD offset = 0;
    const auto add = [&](std::uint8_t type, std::uint8_t usage, std::uint8_t index) {
        list.push_back(D3DVERTEXELEMENT9{0, offset, type, 0, usage, index});
        offset = static_cast<WORD>(offset + D3DDeclTypeSize(type));
    };
    // The position is a multi-bit field rather than separate flags, so it is masked out whole and
    // compared by value.
    const DWORD position = fvf & 0x400E;
    if (position == D3DFVF_XYZRHW || position == 0x4002) {  // XYZRHW, XYZW
        add(D3DDECLTYPE_FLOAT4, position == D3DFVF_XYZRHW ? D3DDECLUSAGE_POSITIONT : D3DDECLUSAGE_POSITION, 0);
    } else if (position != 0) {
        add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
        // XYZB1 … XYZB5: blend weights follow the position.
        if (position >= 6) {
            // The position codes rise in steps of two: 6 gives (6 - 4) / 2 = 1 weight and 14 gives
            // 5.
            const DWORD weights = (position - 4) / 2;
            // Relies on FLOAT1 to FLOAT4 being consecutive type values. Five weights fit no
            // declaration type, so they are only stepped over, 20 bytes, which keeps the later
            // offsets right.
            if (weights <= 4) add(static_cast<std::uint8_t>(D3DDECLTYPE_FLOAT1 + weights - 1), D3DDECLUSAGE_BLENDWEIGHT, 0);
            else offset = static_cast<WORD>(offset + 4 * weights);
        }
    }
    if (fvf & D3DFVF_NORMAL) add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0);
    if (fvf & D3DFVF_PSIZE) add(D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0);
    if (fvf & D3DFVF_DIFFUSE) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);
    if (fvf & D3DFVF_SPECULAR) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1);
    // Capped at eight because there are eight texture-coordinate locations, and each set's size
    // field is read from its own two bits above bit 16.
    const DWORD sets = std::min<DWORD>((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT, 8);
    for (DWORD i = 0; i < sets; ++i) {
        // Indexed by the two-bit size code, whose order is not ascending: 0 is two floats, 1 is
        // three, 2 is four and 3 is one.
        static const std::uint8_t kSize[] = {D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT3, D3DDECLTYPE_FLOAT4,
                                             D3DDECLTYPE_FLOAT1};
        add(kSize[(fvf >> (16 + 2 * i)) & 3], D3DDECLUSAGE_TEXCOORD, static_cast<std::uint8_t>(i));
    }
    return list;
}

// ---- programs ---------------------------------------------------------------------

struct StageOps {
    // The raw D3D stage-state values. Draw fills this by position, so its initialiser has to be
    // changed together with the order of these fields.
    DWORD colorOp, colorArg1, colorArg2, colorArg0, alphaOp, alphaArg1, alphaArg2, alphaArg0, resultArg;
};

// What a generated program depends on. Only DWORDs, so no padding stands
// between the fields the ordering compares.
struct ProgramKey {
    // The program and permutation numbers count only with the matching On flag; they stay 0 for a
    // fixed-function stage, so such draws share a program.
    DWORD vsOn, vsProgram, vsPermutation;
    DWORD psOn, psProgram, psPermutation;
    // Bit n stands for attribute location n. The generators test it before reading colours, point
    // size or texture coordinates, and use a default when the bit is clear.
    DWORD inputs;            // attribute slots present
    // Counted as the shader sees them and 0 for a set the vertices lack. The count decides where
    // the constant 1 goes when a coordinate is widened to four lanes.
    DWORD texComponents[8];  // components of each texture-coordinate set
    // Cleared when a vertex program runs, since that program writes the clip position itself.
    DWORD rhw;               // screen positions (fixed function)
    // The low three bits name the set and the upper half names the generation mode, exactly as
    // D3DTSS_TEXCOORDINDEX packs them.
    DWORD texIndex[8];       // fixed function: the set (and generation) each stage reads
    DWORD texTransform[8];   // fixed function: TEXTURETRANSFORMFLAGS
    DWORD texType[8];        // 0 none, 1 plain, 2 cube, 3 volume
    StageOps stage[8];
    DWORD specular;
    // A D3DCMPFUNC value. 8 (ALWAYS) generates no test, just as 0 does.
    DWORD alphaFunc;         // 0: no alpha test
    DWORD pointSize, pointScale, pointSprite;
    // One bit per user plane. It belongs in the key because the vertex stage writes a
    // gl_ClipDistance entry for just these planes.
    DWORD clipMask;
    // fogTable and fogVertex hold a mode from 0 to 3. A table mode other than 0 takes precedence
    // over vertex fog in both stages.
    DWORD fog, fogTable, fogVertex, fogRange;
};
static_assert(sizeof(ProgramKey) % sizeof(DWORD) == 0);

// This orders keys by their bytes, not by their numbers, which is all std::map needs. It holds
// only if every byte of a key is set, so draw zeroes the key before filling it.
bool operator<(const ProgramKey& a, const ProgramKey& b) { return std::memcmp(&a, &b, sizeof a) < 0; }

// The locations are the kAttr constants. Most inputs are vec4 whatever the buffer supplies,
// because GL fills missing components with 0, 0 and 1.
const char* const kVertexInputs =
    "layout(location = 0) in vec4 a_pos;\n"
    "layout(location = 1) in vec4 a_color0;\n"
    "layout(location = 2) in vec4 a_color1;\n"
    "layout(location = 3) in vec4 a_normal;\n"
    "layout(location = 4) in float a_psize;\n"
    "layout(location = 5) in vec4 a_blendweight;\n"
    "layout(location = 6) in vec4 a_blendindices;\n"
    "layout(location = 7) in vec4 a_tangent;\n"
    "layout(location = 8) in vec4 a_tex0;\nlayout(location = 9) in vec4 a_tex1;\n"
    "layout(location = 10) in vec4 a_tex2;\nlayout(location = 11) in vec4 a_tex3;\n"
    "layout(location = 12) in vec4 a_tex4;\nlayout(location = 13) in vec4 a_tex5;\n"
    "layout(location = 14) in vec4 a_tex6;\nlayout(location = 15) in vec4 a_tex7;\n";

// Shared by both kinds of vertex stage. u_vp is the viewport as x, y, width, height. Clip space
// spans 2 across the width, so adding p.w / width moves a point by half a pixel after the divide.
// Depth 0 becomes -w and depth 1 becomes w. The outputs must match the inputs declared in
// fragmentCommon.
const char* const kVertexCommon =
    "out vec4 v_D0;\nout vec4 v_D1;\nout vec4 v_T[8];\nout float v_fog;\nout float v_fogDepth;\n"
    "uniform vec4 u_vp;\nuniform vec4 u_clip[6];\nuniform vec2 u_pointLimits;\nuniform vec4 u_fog;\n"
    "uniform bool u_wfog;\n"
    // Rows are stored from the top: y is mirrored; pixel centres sit on
    // integers (half a pixel); depth 0 … 1 becomes -1 … 1. Table fog reads
    // the eye depth (w) under a perspective projection, else z.
    "void ulm_position(vec4 p) {\n"
    "  gl_Position = vec4(p.x + p.w / u_vp.z, -p.y + p.w / u_vp.w, 2.0 * p.z - p.w, p.w);\n"
    "  v_fogDepth = u_wfog ? p.w : p.z;\n"
    "}\n";

// The fog factor of a mode (1 EXP, 2 EXP2, 3 LINEAR) at distance d.
std::string fogFunction() {
    // Used by the vertex stage for vertex fog and by the fragment stage for table fog. u_fog holds
    // start, end and density. The result is the share of the pixel's own colour that is kept: with
    // linear fog from 10 to 50, distance 20 gives (50 - 20) / 40 = 0.75. Mode 0 gives 1, no fog.
    return "float ulm_fog(int mode, float d) {\n"
           "  float f = 1.0;\n"
           "  if (mode == 3) f = (u_fog.y - d) / (u_fog.y - u_fog.x);\n"
           "  else if (mode == 1) f = exp(-u_fog.z * d);\n"
           "  else if (mode == 2) f = exp(-(u_fog.z * d) * (u_fog.z * d));\n"
           "  return clamp(f, 0.0, 1.0);\n"
           "}\n";
}

std::string permutationDefines(DWORD permutation) {
    // Lets one program body hold several variants chosen by the preprocessor. The line has to come
    // after #version, which GLSL requires first, and before the body that tests it.
    std::string s = "#define PERMUTATION " + std::to_string(permutation) + "\n";
    return s;
}

// The fixed-function vertex stage: transforms, diffuse and specular colours,
// texture coordinates (the set each stage names, generated ones, the
// texture transforms), point sizes, clip distances and vertex fog.
std::string fixedVertexBody(const ProgramKey& k) {
    // The matrices arrive so that matrix times column vector gives D3D's row vector times matrix;
    // see multiply3. The text is chosen by the key alone, so anything that changes it must be a
    // ProgramKey field, or two different draws would share one program.
    std::string s = "uniform mat4 u_wvp;\nuniform mat4 u_world;\nuniform mat4 u_wv;\nuniform mat4 u_texm[8];\n"
                    "uniform float u_pointSize;\nuniform vec3 u_pointScale;\n";
    s += "void main() {\n";
    // Pixel positions are turned back into clip space. In an 800 wide viewport at x = 0, pixel 400
    // gives 400 * 2 / 800 - 1 = 0. Multiplying by w cancels the later divide and leaves w in place
    // for perspective-correct interpolation; a fourth value of 0 is read as w = 1.
    if (k.rhw) {
        // Screen positions in pixels, 1 / w in the fourth value.
        s += "  float w = a_pos.w != 0.0 ? 1.0 / a_pos.w : 1.0;\n"
             "  vec4 p = vec4((a_pos.x - u_vp.x) * 2.0 / u_vp.z - 1.0, 1.0 - (a_pos.y - u_vp.y) * 2.0 / u_vp.w, "
             "a_pos.z, 1.0) * w;\n";
    } else {
        s += "  vec4 p = u_wvp * vec4(a_pos.xyz, 1.0);\n";
    }
    // The view-space position is emitted for every key, since generated coordinates, point scaling
    // and vertex fog may each read it.
    s += "  vec4 eye = u_wv * vec4(a_pos.xyz, 1.0);\n";
    s += "  ulm_position(p);\n";
    // A disabled attribute array would deliver GL's current attribute value instead of vertex
    // data, so absent colours get fixed defaults: white diffuse and zero specular.
    s += (k.inputs & (1u << kAttrColor0)) ? "  v_D0 = a_color0;\n" : "  v_D0 = vec4(1.0);\n";
    s += (k.inputs & (1u << (kAttrColor0 + 1))) ? "  v_D1 = a_color1;\n" : "  v_D1 = vec4(0.0);\n";
    // All eight coordinate outputs are written, used or not, so the fragment stage never reads an
    // undefined one.
    for (int i = 0; i < 8; ++i) {
        const std::string n = std::to_string(i);
        // A pixel program may read any coordinate register.
        if (k.texType[i] == 0 && !k.pointSprite && !k.psOn) {
            s += "  v_T[" + n + "] = vec4(0.0, 0.0, 0.0, 1.0);\n";
            continue;
        }
        // For example, 0x20001 splits into set 1 and generation 0x20000, and the camera-space
        // position is then used whatever the set number is.
        const DWORD set = k.texIndex[i] & 7, generation = k.texIndex[i] & 0xFFFF0000u;
        std::string source;
        // The normal goes through the matrix with w = 0, so the translation drops out.
        if (generation == 0x10000) {  // CAMERASPACENORMAL
            source = "vec4(normalize((u_wv * vec4(a_normal.xyz, 0.0)).xyz), 1.0)";
        } else if (generation == 0x20000) {  // CAMERASPACEPOSITION
            source = "vec4(eye.xyz, 1.0)";
        } else if (generation == 0x30000) {  // CAMERASPACEREFLECTIONVECTOR
            source = "vec4(reflect(normalize(eye.xyz), normalize((u_wv * vec4(a_normal.xyz, 0.0)).xyz)), 1.0)";
        } else {
            // A set of n components carries 1 in the next one, so that a
            // transform's row n moves it.
            const std::string a = "a_tex" + std::to_string(set);
            // A set the vertices do not carry counts as 0 components and takes the default (0, 0,
            // 0, 1). A two-component set becomes (u, v, 1, 0), so the third row of a D3D texture
            // matrix acts as its translation.
            switch ((k.inputs & (1u << (kAttrTexCoord0 + set))) ? k.texComponents[set] : 0) {
                case 1: source = "vec4(" + a + ".x, 1.0, 0.0, 0.0)"; break;
                case 2: source = "vec4(" + a + ".xy, 1.0, 0.0)"; break;
                case 3: source = "vec4(" + a + ".xyz, 1.0)"; break;
                case 4: source = a; break;
                default: source = "vec4(0.0, 0.0, 0.0, 1.0)"; break;
            }
        }
        // The low byte is the coordinate count and 0 means that the transform is off. The
        // projection flag, 256, lies outside this mask and is dealt with in the fragment stage.
        if ((k.texTransform[i] & 0xFF) != 0) source = "(u_texm[" + n + "] * " + source + ")";
        s += "  v_T[" + n + "] = " + source + ";\n";
    }
    // A size stored in the vertex wins over the render state.
    s += (k.inputs & (1u << kAttrPSize)) ? "  float size = a_psize;\n" : "  float size = u_pointSize;\n";
    // Worked example: height 600, size 0.02, A = B = 0, C = 1 and a distance of 4 give 600 * 0.02
    // * sqrt(1 / 16) = 3 pixels. Screen positions have no eye distance and are left unscaled.
    if (k.pointScale && !k.rhw)
        // Scaled by the distance from the eye: the view height times
        // sqrt(1 / (A + B d + C d^2)).
        s += "  float d = length(eye.xyz);\n"
             "  size = u_vp.w * size * sqrt(1.0 / (u_pointScale.x + u_pointScale.y * d + u_pointScale.z * d * d));\n";
    // The limits are applied last, after any distance scaling, so they bound the size in pixels.
    s += "  gl_PointSize = clamp(size, u_pointLimits.x, u_pointLimits.y);\n";
    // User clip planes hold in world space.
    for (int i = 0; i < 6; ++i)
        if (k.clipMask & (1u << i))
            s += "  gl_ClipDistance[" + std::to_string(i) + "] = dot(u_world * vec4(a_pos.xyz, 1.0), u_clip[" +
                 std::to_string(i) + "]);\n";
    // Vertex fog from the eye distance, or the specular alpha when no mode
    // computes it.
    if (k.fog && !k.fogTable) {
        // Range fog uses the true distance from the eye, otherwise the depth along the view axis
        // is used. Screen positions carry no eye space, so they fall back to the specular alpha.
        if (k.fogVertex && !k.rhw)
            s += std::string("  v_fog = ulm_fog(") + std::to_string(k.fogVertex) + ", " +
                 (k.fogRange ? "length(eye.xyz)" : "eye.z") + ");\n";
        else
            s += "  v_fog = v_D1.a;\n";
    } else {
        // Written even when unused so that the output is defined; ulm_finish reads v_fog only for
        // fog without a table mode.
        s += "  v_fog = 1.0;\n";
    }
    s += "}\n";
    return s;
}

// A program's vertex stage: the program's body writes the D3D outputs, the
// epilogue hands them on.
std::string programVertexBody(const ProgramKey& k, const char* body) {
    // The D3D output registers become globals with defaults, so a body that leaves one unwritten
    // still passes on a defined value: opaque white diffuse, no specular, and a fog factor of 1,
    // meaning none. The body must define program() with no arguments, which main calls before it
    // reads the registers.
    std::string s = "uniform vec4 c[256];\n"
                    "#define sat(x) clamp((x), 0.0, 1.0)\n"
                    "vec4 oPos = vec4(0.0, 0.0, 0.0, 1.0);\nvec4 oD0 = vec4(1.0);\nvec4 oD1 = vec4(0.0);\n"
                    "vec4 oT0 = vec4(0.0, 0.0, 0.0, 1.0);\nvec4 oT1 = oT0;\nvec4 oT2 = oT0;\nvec4 oT3 = oT0;\n"
                    "vec4 oT4 = oT0;\nvec4 oT5 = oT0;\nvec4 oT6 = oT0;\nvec4 oT7 = oT0;\n"
                    "float oPts = 1.0;\nfloat oFog = 1.0;\n";
    s += body;
    s += "\nvoid main() {\n  program();\n  ulm_position(oPos);\n"
         "  v_D0 = oD0;\n  v_D1 = oD1;\n"
         "  v_T[0] = oT0; v_T[1] = oT1; v_T[2] = oT2; v_T[3] = oT3;\n"
         "  v_T[4] = oT4; v_T[5] = oT5; v_T[6] = oT6; v_T[7] = oT7;\n"
         "  gl_PointSize = clamp(oPts, u_pointLimits.x, u_pointLimits.y);\n"
         "  v_fog = oFog;\n";
    // User clip planes of a program hold in clip space.
    for (int i = 0; i < 6; ++i)
        if (k.clipMask & (1u << i))
            s += "  gl_ClipDistance[" + std::to_string(i) + "] = dot(oPos, u_clip[" + std::to_string(i) + "]);\n";
    s += "}\n";
    return s;
}

std::string vertexSource(const ProgramKey& k, const char* body) {
    // The order matters to GLSL: #version first, then the permutation, then the declarations and
    // helpers, and the body last, because it calls ulm_position and ulm_fog and these must already
    // be declared. The body argument is read only when key.vsOn is set.
    std::string s = "#version 330 core\n";
    if (k.vsOn) s += permutationDefines(k.vsPermutation);
    s += kVertexInputs;
    // A pass drawn with depth EQUAL over an earlier pass of the same
    // geometry needs the very same depths from another program.
    s += "invariant gl_Position;\n";
    s += kVertexCommon;
    s += fogFunction();
    s += k.vsOn ? programVertexBody(k, body) : fixedVertexBody(k);
    return s;
}

// ---- fragment stage ----

std::string fragmentCommon(const ProgramKey& k) {
    // The in declarations repeat the vertex stage's outputs by name and type; a mismatch would
    // make the link fail.
    std::string s = "in vec4 v_D0;\nin vec4 v_D1;\nin vec4 v_T[8];\nin float v_fog;\nin float v_fogDepth;\n"
                    "uniform float u_alphaRef;\nuniform vec4 u_fogColor;\nuniform vec4 u_fog;\n"
                    "out vec4 o_colour;\n";
    s += fogFunction();
    // After the stages or the program: alpha test, then fog.
    s += "vec4 ulm_finish(vec4 col) {\n";
    // 0 means that the test is off and 8 (ALWAYS) passes every pixel, so neither emits any code.
    if (k.alphaFunc != 0 && k.alphaFunc != 8) {
        static const char* const kCompare[] = {"", "false", "<", "==", "<=", ">", "!=", ">="};
        // The reference is a whole number from 0 to 255, so alpha is rounded to the same scale and
        // == and != compare whole numbers. Alpha 0.5 gives floor(127.5 + 0.5) = 128.
        s += "  float a8 = floor(clamp(col.a, 0.0, 1.0) * 255.0 + 0.5);\n";
        // NEVER is emitted on its own; the operator table then serves functions 2 to 7.
        if (k.alphaFunc == 1)
            s += "  discard;\n";
        else if (k.alphaFunc < 8)
            s += std::string("  if (!(a8 ") + kCompare[k.alphaFunc] + " u_alphaRef)) discard;\n";
    }
    if (k.fog) {
        // Table fog is worked out per pixel from the interpolated depth. Vertex fog arrives ready
        // made and is clamped, since a program may write any value to oFog.
        s += k.fogTable ? "  float f = ulm_fog(" + std::to_string(k.fogTable) + ", v_fogDepth);\n"
                        : std::string("  float f = clamp(v_fog, 0.0, 1.0);\n");
        // A factor of 1 keeps the pixel and 0 gives the fog colour. Alpha is left as it is, so
        // blending does not change with fog.
        s += "  col.rgb = mix(u_fogColor.rgb, col.rgb, f);\n";
    }
    s += "  return col;\n}\n";
    return s;
}

// Codes 0 and 1 both give sampler2D, so a stage without a texture still has a valid declaration.
// u_has keeps its value from being used.
std::string samplerType(DWORD type) {
    return type == 2 ? "samplerCube" : type == 3 ? "sampler3D" : "sampler2D";
}

// Turns a D3DTA value into GLSL text: the low four bits choose the source and two flag bits modify
// it. 0x32 at stage 1 becomes t1, then vec4(t1.a), then (1.0 - vec4(t1.a)); replication has to
// come before the complement. Each result is a name or a bracketed expression, which lets
// stageOperation join it with operators without more brackets.
std::string stageArgument(DWORD arg, int stage) {
    std::string v;
    switch (arg & 0xF) {
        case 0: v = "v_D0"; break;                                  // DIFFUSE
        case 1: v = "cur"; break;                                   // CURRENT (diffuse at stage 0)
        case 2: v = "t" + std::to_string(stage); break;             // TEXTURE
        case 3: v = "u_tfactor"; break;                             // TFACTOR
        case 4: v = "v_D1"; break;                                  // SPECULAR
        case 5: v = "tmp"; break;                                   // TEMP
        case 6: v = "u_stageConstant[" + std::to_string(stage) + "]"; break;  // CONSTANT
        default: v = "vec4(1.0)"; break;
    }
    if (arg & 0x20) v = "vec4(" + v + ".a)";   // ALPHAREPLICATE
    if (arg & 0x10) v = "(1.0 - " + v + ")";   // COMPLEMENT
    return v;
}

// Builds the expression for all four lanes. The caller runs it once for colour and once for alpha
// and keeps only rgb or a of each result, so one table serves both. The op numbers are
// D3DTEXTUREOP values.
std::string stageOperation(DWORD op, const std::string& a1, const std::string& a2, const std::string& a0,
                           int stage) {
    const std::string t = "t" + std::to_string(stage);
    std::string r;
    switch (op) {
        case 2: r = a1; break;                                                  // SELECTARG1
        case 3: r = a2; break;                                                  // SELECTARG2
        case 4: r = a1 + " * " + a2; break;                                     // MODULATE
        case 5: r = a1 + " * " + a2 + " * 2.0"; break;                          // MODULATE2X
        case 6: r = a1 + " * " + a2 + " * 4.0"; break;                          // MODULATE4X
        case 7: r = a1 + " + " + a2; break;                                     // ADD
        case 8: r = a1 + " + " + a2 + " - 0.5"; break;                          // ADDSIGNED
        case 9: r = "(" + a1 + " + " + a2 + " - 0.5) * 2.0"; break;             // ADDSIGNED2X
        case 10: r = a1 + " - " + a2; break;                                    // SUBTRACT
        case 11: r = a1 + " + " + a2 + " - " + a1 + " * " + a2; break;          // ADDSMOOTH
        // GLSL's mix returns its first argument at weight 0, so argument 2 comes first: full alpha
        // selects argument 1. The other blend operations follow the same order.
        case 12: r = "mix(" + a2 + ", " + a1 + ", v_D0.a)"; break;              // BLENDDIFFUSEALPHA
        case 13: r = "mix(" + a2 + ", " + a1 + ", " + t + ".a)"; break;         // BLENDTEXTUREALPHA
        case 14: r = "mix(" + a2 + ", " + a1 + ", u_tfactor.a)"; break;         // BLENDFACTORALPHA
        case 15: r = a1 + " + " + a2 + " * (1.0 - " + t + ".a)"; break;         // BLENDTEXTUREALPHAPM
        case 16: r = "mix(" + a2 + ", " + a1 + ", cur.a)"; break;               // BLENDCURRENTALPHA
        // These four multiply by the alpha or colour of argument 1, or by its inverse, and add the
        // other part. They act on rgb, so the alpha lane just passes argument 1's alpha through.
        case 18: r = "vec4(" + a1 + ".rgb + " + a1 + ".a * " + a2 + ".rgb, " + a1 + ".a)"; break;
        case 19: r = "vec4(" + a1 + ".rgb * " + a2 + ".rgb + " + a1 + ".a, " + a1 + ".a)"; break;
        case 20: r = "vec4((1.0 - " + a1 + ".a) * " + a2 + ".rgb + " + a1 + ".rgb, " + a1 + ".a)"; break;
        case 21: r = "vec4((1.0 - " + a1 + ".rgb) * " + a2 + ".rgb + " + a1 + ".a, " + a1 + ".a)"; break;
        // Colours from 0 to 1 are unpacked to signed vectors first. Two texels of (0.5, 0.5, 1)
        // both become (0, 0, 1), and their dot product of 1 fills all lanes.
        case 24: r = "vec4(dot(" + a1 + ".rgb * 2.0 - 1.0, " + a2 + ".rgb * 2.0 - 1.0))"; break;  // DOTPRODUCT3
        case 25: r = a0 + " + " + a1 + " * " + a2; break;                       // MULTIPLYADD
        case 26: r = "mix(" + a2 + ", " + a1 + ", " + a0 + ")"; break;          // LERP
        // Returns early without the clamp, because the current value passes through this stage
        // unchanged.
        case 22:
        case 23: return "cur";  // BUMPENVMAP(LUMINANCE): the stage bends the next one's coordinates only
        default: r = a1; break;  // PREMODULATE passes the first argument
    }
    // Each stage saturates its result, so a MODULATE2X that reaches 1.4 hands 1.0 to the next
    // stage.
    return "clamp(" + r + ", 0.0, 1.0)";
}

// The texture stages as a cascade.
std::string fixedFragmentBody(const ProgramKey& k) {
    // The lookups are all emitted first and the cascade after them. Declaring every texel up front
    // lets a bump stage bend the coordinates of the stage that follows it, and lets an operation
    // name its own stage's texel.
    std::string s = "uniform vec4 u_tfactor;\nuniform vec4 u_stageConstant[8];\nuniform bool u_has[8];\n"
                    "uniform bool u_specular;\nuniform vec4 u_bumpEnv[8];\n";
    // The cascade ends at the first stage whose colour operation is 0 or DISABLE (1); draw has
    // already zeroed everything after it.
    int stages = 0;
    while (stages < 8 && k.stage[stages].colorOp > 1) ++stages;
    for (int i = 0; i < stages; ++i) s += "uniform " + samplerType(k.texType[i]) + " s" + std::to_string(i) + ";\n";
    s += "void main() {\n  vec4 cur = v_D0;\n  vec4 tmp = vec4(0.0);\n";
    for (int i = 0; i < stages; ++i) {
        const std::string n = std::to_string(i);
        // A program's outputs name texture-coordinate registers; the fixed
        // vertex stage wrote each stage's own coordinates.
        std::string coords = k.vsOn ? "v_T[" + std::to_string(k.texIndex[i] & 7) + "]" : "v_T[" + n + "]";
        // A bump stage before this one moves its coordinates by its matrix
        // times the bump texel's (du, dv) = (red, green); an unsigned format
        // is read as it stands, 0 to 1.
        if (i > 0 && (k.stage[i - 1].colorOp == 22 || k.stage[i - 1].colorOp == 23)) {
            // x, y, z, w are the matrix entries 00, 01, 10, 11, so u moves by x * du + z * dv and
            // v by y * du + w * dv. With (0.1, 0, 0, 0.1) and a texel of red 1 and green 0.5 the
            // shift is (0.1, 0.05).
            const std::string b = "u_bumpEnv[" + std::to_string(i - 1) + "]";
            const std::string p = "t" + std::to_string(i - 1);
            coords = "vec4(" + coords + ".xy + vec2(" + b + ".x * " + p + ".r + " + b + ".z * " + p + ".g, " + b +
                     ".y * " + p + ".r + " + b + ".w * " + p + ".g), " + coords + ".zw)";
        }
        std::string lookup;
        // Cube and volume textures need three coordinates, so they are settled before the
        // point-sprite and projected cases, which are two-dimensional.
        if (k.texType[i] == 2 || k.texType[i] == 3) {
            lookup = "texture(s" + n + ", " + coords + ".xyz)";
        } else if (k.pointSprite) {
            lookup = "texture(s" + n + ", gl_PointCoord)";
        } else if (k.texTransform[i] & 256) {  // PROJECTED: divided by the last coordinate
            // The low byte holds the coordinate count: flags 256 + 3 divide xy by component 2. The
            // clamp keeps the generated index between 1 and 3, whatever the flags hold.
            const DWORD count = std::clamp<DWORD>(k.texTransform[i] & 0xFF, 2, 4);
            lookup = "texture(s" + n + ", " + coords + ".xy / " + coords + "[" + std::to_string(count - 1) + "])";
        } else {
            lookup = "texture(s" + n + ", " + coords + ".xy)";
        }
        // A stage without a texture reads opaque white.
        s += "  vec4 t" + n + " = u_has[" + n + "] ? " + lookup + " : vec4(1.0);\n";
    }
    for (int i = 0; i < stages; ++i) {
        const StageOps& st = k.stage[i];
        const std::string color = stageOperation(st.colorOp, stageArgument(st.colorArg1, i),
                                                 stageArgument(st.colorArg2, i), stageArgument(st.colorArg0, i), i);
        // A disabled alpha operation keeps the alpha of the current value, even when the stage's
        // colour goes to tmp.
        const std::string alpha = st.alphaOp <= 1 ? "cur"
                                                  : stageOperation(st.alphaOp, stageArgument(st.alphaArg1, i),
                                                                   stageArgument(st.alphaArg2, i),
                                                                   stageArgument(st.alphaArg0, i), i);
        // The stage writes either cur or the temporary register. A later stage sees tmp only if
        // one of its arguments names it.
        const std::string result = (st.resultArg & 0xF) == 5 ? "tmp" : "cur";
        // Both halves are computed before the register is written, so the alpha expression still
        // reads the old cur. The braces let each stage use the names rc and ra again.
        s += "  {\n    vec4 rc = " + color + ";\n    vec4 ra = " + alpha + ";\n    " + result +
             " = vec4(rc.rgb, ra.a);\n  }\n";
    }
    // Added after the whole cascade but before ulm_finish, so fog covers the highlight as well.
    if (k.specular) s += "  cur.rgb = clamp(cur.rgb + v_D1.rgb, 0.0, 1.0);\n";
    s += "  o_colour = ulm_finish(cur);\n}\n";
    return s;
}

// A program's pixel stage: registers by their D3D names (c is the pixel
// constants, D0 and D1 the colours, T0 … T7 the coordinates); the body's
// program() answers the colour.
std::string programFragmentBody(const ProgramKey& k, const char* body) {
    // The pixel constants are called pc because the vertex stage already has a uniform c of
    // another size, and GL refuses to link one name with two types. The macro below lets the body
    // go on writing c. The body must define a program() that returns a vec4.
    std::string s = "uniform vec4 pc[32];\nuniform vec4 u_bumpEnv[8];\n"
                    "#define sat(x) clamp((x), 0.0, 1.0)\n#define bx2(x) ((x) * 2.0 - 1.0)\n"
                    "#define D0 v_D0\n#define D1 v_D1\n";
    for (int i = 0; i < 8; ++i) {
        const std::string n = std::to_string(i);
        // Point sprites spread their coordinates over the square.
        s += k.pointSprite ? "#define T" + n + " vec4(gl_PointCoord, 0.0, 1.0)\n"
                           : "#define T" + n + " v_T[" + n + "]\n";
    }
    // Comes after the pc declaration and is undone after the body, so only the body's own text is
    // renamed.
    s += "#define c pc\n";
    s += body;
    s += "\n#undef c\nvoid main() {\n  o_colour = ulm_finish(program());\n}\n";
    return s;
}

// Mirrors vertexSource: version, permutation, shared declarations, then the body that calls
// ulm_finish. The body argument is read only when key.psOn is set.
std::string fragmentSource(const ProgramKey& k, const char* body) {
    std::string s = "#version 330 core\n";
    if (k.psOn) s += permutationDefines(k.psPermutation);
    s += fragmentCommon(k);
    s += k.psOn ? programFragmentBody(k, body) : fixedFragmentBody(k);
    return s;
}

// Compiles one stage; 0, with the log on the error stream, when it does not
// compile.
GLuint compile(GLenum kind, const std::string& source) {
    // The caller owns the returned shader and deletes it once the program is linked.
    const GLuint shader = glCreateShader(kind);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        // A longer log is cut to fit the buffer; the full source is printed after it, so line
        // numbers in the log can be looked up.
        char log[2048] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        std::fprintf(stderr, "d3d9gl: shader does not compile: %s\n%s", log, source.c_str());
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// ---- the renderer ---------------------------------------------------------------

struct GlTexture {
    // 0 until the first bind creates the texture.
    GLuint name = 0;
    // GL ties a texture name to the target it was first bound to, so the kind of a texture with a
    // given uid must not change.
    GLenum target = GL_TEXTURE_2D;
    // The last uploaded generation of each image, indexed by face * levels + level. ~0 marks an
    // image that has not been uploaded.
    std::vector<std::uint64_t> generations;
};

// The GL copy of a surface that is drawn into. It is current when its generation equals the
// image's own counter; the starting value of ~0 makes the first bind upload the bytes.
struct GlTarget {
    GLuint name = 0;
    std::uint64_t generation = ~0ull;
};

// How a format's bytes travel to and from GL unchanged: internal format,
// pixel format and type, bytes per texel. 8-bit colour as BGRA, the 16-bit
// unsigned formats (red in the lowest word) as RG16 / RGBA16, L16 as R16,
// the float formats (red first, as D3D lays them out) as R32F, RG16F,
// RGBA16F and RGBA32F; false for every other format.
struct GlFormat {
    GLint internal;
    GLenum format;
    GLenum type;
    // Divides a pitch in bytes into the row length in texels that GL's pixel-store settings want.
    GLint bytes;
};

// *out is written only when the answer is true. The list is wider than that of the drawable
// formats: it also serves texture uploads and read-backs.
bool glFormatOf(D3DFORMAT f, GlFormat* out) {
    switch (f) {
        // The packed type reads each texel as one 32-bit ARGB word in host byte order, so no
        // channel has to be swapped by hand. X8 shares the storage; bindTexture hides its alpha
        // with a swizzle.
        case D3DFMT_A8R8G8B8: case D3DFMT_X8R8G8B8: *out = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, 4}; return true;
        case D3DFMT_G16R16: *out = {GL_RG16, GL_RG, GL_UNSIGNED_SHORT, 4}; return true;
        case D3DFMT_A16B16G16R16: *out = {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, 8}; return true;
        case D3DFMT_L16: *out = {GL_R16, GL_RED, GL_UNSIGNED_SHORT, 2}; return true;
        case D3DFMT_R32F: *out = {GL_R32F, GL_RED, GL_FLOAT, 4}; return true;
        case D3DFMT_G16R16F: *out = {GL_RG16F, GL_RG, GL_HALF_FLOAT, 4}; return true;
        case D3DFMT_A16B16G16R16F: *out = {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8}; return true;
        case D3DFMT_A32B32G32R32F: *out = {GL_RGBA32F, GL_RGBA, GL_FLOAT, 16}; return true;
        default: return false;
    }
}

// The targets drawn into: 8-bit colour, the two 16-bit formats and the
// float formats.
bool glTargetFormat(D3DFORMAT f) {
    // Every format named here must also be known to glFormatOf, because makeTarget and bindTarget
    // take the storage layout from there. L16 is the one format that function knows and this one
    // leaves out.
    return f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8 || f == D3DFMT_G16R16 || f == D3DFMT_A16B16G16R16 ||
           f == D3DFMT_R32F || f == D3DFMT_G16R16F || f == D3DFMT_A16B16G16R16F || f == D3DFMT_A32B32G32R32F;
}

// A depth surface as GL keeps it: the 24-bit formats with their stencil
// byte, D16 and the depth texture format DF16 alone (two bytes a texel in
// the device's copy). Sampled, a depth texture gives its depth in red,
// green and blue.
struct GlDepthFormat {
    // The attachment point has to fit the storage, combined depth-stencil or depth alone, so it
    // travels with the format.
    GLint internal;
    GLenum format, type, attachment;
};
// Also used simply to ask whether a format is a depth format, in which case the caller ignores
// *out.
bool glDepthFormatOf(D3DFORMAT f, GlDepthFormat* out) {
    switch (f) {
        case D3DFMT_D24S8: case D3DFMT_D24X8:
            *out = {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, GL_DEPTH_STENCIL_ATTACHMENT};
            return true;
        case D3DFMT_D16: case D3DFMT_DF16:
            *out = {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, GL_DEPTH_ATTACHMENT};
            return true;
        default: return false;
    }
}

// The half-precision number nearest a channel value of 0 ... 1 (halves
// rounded away from zero): 11 significant bits, steps of 2^-24 below 2^-14.
float nearestHalf(float v) {
    // Written as a negated comparison so that NaN ends up here too, along with zero and negatives.
    if (!(v > 0.0f)) return 0.0f;
    // Below 2^-14 halves have a fixed step instead of a fixed number of significant bits, so the
    // value is rounded to a multiple of 2^-24.
    if (v < 0x1p-14f) return std::ldexp(std::round(std::ldexp(v, 24)), -24);
    int e = 0;
    const float m = std::frexp(v, &e);  // v = m x 2^e, 0.5 <= m < 1
    // One third splits into m = 0.6667 and e = -1; m * 2048 = 1365.33 rounds to 1365, and 1365 *
    // 2^-12 = 0.33325, the nearest half.
    return std::ldexp(std::round(std::ldexp(m, 11)), e - 11);
}

// D3D passes float states as their bit pattern in a DWORD: 0x3F800000 is 1.0. Copying the bytes
// reinterprets them without breaking the aliasing rules.
float stateFloat(DWORD bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Takes the word apart in ARGB order and stores it in GL's r, g, b, a order: 0x80FF0000 gives (1,
// 0, 0, 0.502).
void colourOf(DWORD argb, float out[4]) {
    out[0] = ((argb >> 16) & 255) / 255.0f;
    out[1] = ((argb >> 8) & 255) / 255.0f;
    out[2] = (argb & 255) / 255.0f;
    out[3] = (argb >> 24) / 255.0f;
}

// The generation counter and the held mark belong to the image's owner, and this class compares
// them with its own records. A GL copy is current when both generations match; a held mark equal
// to the image's generation says that only GL has the newest texels. The context must be current
// for the constructor, the destructor and every method that calls GL.
class GlRenderer final : public D3D9Renderer {
public:
    GlRenderer() {
        GLint count = 0;
        // A core profile offers extension names only by index; the old single string is not
        // available.
        glGetIntegerv(GL_NUM_EXTENSIONS, &count);
        for (GLint i = 0; i < count; ++i) {
            const char* e = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
            if (!e) continue;
            if (std::strcmp(e, "GL_EXT_texture_compression_s3tc") == 0) s3tc_ = true;
            if (std::strcmp(e, "GL_EXT_texture_filter_anisotropic") == 0) anisotropy_ = true;
        }
        glGenVertexArrays(1, &vao_);
        glGenBuffers(kRendererStreams, vbo_);
        glGenBuffers(1, &ibo_);
        // Two framebuffers, so that clears, copies and read-backs can attach textures to readFbo_
        // without disturbing what a draw has attached to fbo_.
        glGenFramebuffers(1, &fbo_);
        glGenFramebuffers(1, &readFbo_);
    }
    // Needs the context to be current still, which is why Uninstall destroys the renderer before
    // it closes the context.
    ~GlRenderer() override {
        for (auto& [id, sync] : fences_) glDeleteSync(sync);
        // Keys whose program failed to build are remembered with 0 and have nothing to delete.
        for (auto& [key, program] : programs_)
            if (program) glDeleteProgram(program);
        for (auto& [uid, t] : textures_) glDeleteTextures(1, &t.name);
        for (auto& [uid, t] : targets_) glDeleteTextures(1, &t.name);
        glDeleteFramebuffers(1, &fbo_);
        glDeleteFramebuffers(1, &readFbo_);
        glDeleteBuffers(kRendererStreams, vbo_);
        glDeleteBuffers(1, &ibo_);
        glDeleteVertexArrays(1, &vao_);
    }

    bool s3tc() const { return s3tc_; }
    // Makes upload decode DXT blocks on the CPU even when the driver could take them. It affects
    // only later uploads; images already up to date are not sent again.
    bool forceDecode = false;
    PresentSink presentSink;

    // Works from the image's bytes, not from the GL texture, so texels still held in GL have to be
    // fetched with readBack beforehand. Without a sink, without bytes or in a format other than
    // 32-bit colour, the call does nothing.
    void present(const RendererPresent& p) override {
        if (!presentSink || !p.back.bytes) return;
        if (p.back.format != D3DFMT_A8R8G8B8 && p.back.format != D3DFMT_X8R8G8B8) return;
        // The gamma ramp applies on the way to the screen: each channel
        // through its table (the high byte of the 16-bit entry).
        shown_.resize(static_cast<std::size_t>(p.back.width) * p.back.height);
        for (UINT y = 0; y < p.back.height; ++y)
            for (UINT x = 0; x < p.back.width; ++x) {
                std::uint32_t t;
                // Rows are stepped by pitch because the source may be padded, while shown_ is
                // packed with no gaps.
                std::memcpy(&t, p.back.bytes + static_cast<std::size_t>(y) * p.back.pitch + x * 4u, 4);
                const std::uint32_t r = (t >> 16) & 255, g = (t >> 8) & 255, b = t & 255;
                // Each table entry has 16 bits and only its high byte is kept: an entry of 0x8000
                // gives 0x80. Alpha is set to 255 with or without a ramp.
                if (p.ramp)
                    t = 0xFF000000u | static_cast<std::uint32_t>(p.ramp->red[r] >> 8) << 16 |
                        static_cast<std::uint32_t>(p.ramp->green[g] >> 8) << 8 | (p.ramp->blue[b] >> 8);
                else
                    t |= 0xFF000000u;
                shown_[static_cast<std::size_t>(y) * p.back.width + x] = t;
            }
        // The pointer refers to shown_, which the next present overwrites, so a sink has to use or
        // copy the pixels before it returns.
        presentSink(p.window, shown_.data(), p.back.width, p.back.height);
    }

    // Returns an id that stays valid until releaseFence. The ids start at 1, so 0 can stand for
    // failure.
    std::uint64_t insertFence() override {
        GLsync sync = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        if (sync == nullptr) return 0;
        const std::uint64_t id = ++lastFence_;
        fences_[id] = sync;
        return id;
    }
    bool fencePassed(std::uint64_t fence, bool flush) override {
        const auto it = fences_.find(fence);
        // An unknown or released id counts as passed, and so does the 0 of a failed insertFence,
        // so a caller polling on it does not wait for ever.
        if (it == fences_.end()) return true;
        // A timeout of 0 makes this a poll that does not block. Without the flush the fence
        // command may still sit in the driver's queue, and repeated polling might then make no
        // progress.
        const GLenum state = glClientWaitSync(it->second, flush ? GL_SYNC_FLUSH_COMMANDS_BIT : 0, 0);
        // A failed wait has nothing left to wait for.
        return state != GL_TIMEOUT_EXPIRED;
    }
    // A fence that has passed still occupies its entry until it is released here; an unknown id is
    // ignored.
    void releaseFence(std::uint64_t fence) override {
        const auto it = fences_.find(fence);
        if (it == fences_.end()) return;
        glDeleteSync(it->second);
        fences_.erase(it);
    }
    std::size_t fenceCount() const { return fences_.size(); }

    // Returns false when the draw could not be done here. The refusals before submit leave the
    // image generations alone; once submit has been reached, keepDrawn raises them whatever it
    // returns.
    bool draw(const RendererDraw& d) override {
        // A NULL target draws depth only.
        const bool colour = d.target.format != D3DFMT_NULL;
        if (colour && !glTargetFormat(d.target.format)) return false;
        GlDepthFormat unused{};
        // A uid of 0 means that no depth surface is set, and an unsupported depth format is
        // treated the same way.
        const bool depth = d.depth.uid != 0 && glDepthFormatOf(d.depth.format, &unused);
        if (!colour && !depth) return false;
        // Bound before the sampler textures: an upload in here binds the target's texture to
        // whichever unit is active, and would push out a sampler's texture if it came later.
        if (!bindTarget(colour ? &d.target : nullptr, depth ? &d.depth : nullptr)) return false;
        const DWORD* rs = d.renderStates;

        std::vector<D3DVERTEXELEMENT9> fvfElements;
        const D3DVERTEXELEMENT9* elements = d.elements;
        UINT elementCount = d.elementCount;
        // An FVF code takes precedence over a declaration. The vector is declared outside this
        // block because elements points into it until submit has finished.
        if (d.fvf != 0) {
            fvfElements = elementsOfFvf(d.fvf);
            elements = fvfElements.data();
            elementCount = static_cast<UINT>(fvfElements.size());
        }

        ProgramKey key;
        // Fields that a draw does not set must compare equal, and the ordering looks at raw bytes,
        // so the whole key starts at zero.
        std::memset(&key, 0, sizeof key);
        for (UINT i = 0; i < elementCount; ++i) {
            const D3DVERTEXELEMENT9& e = elements[i];
            const int slot = attributeSlot(e.Usage, e.UsageIndex);
            AttributeFormat f{};
            // The same test as in submit, so that the key promises no attribute that submit would
            // leave disabled.
            if (slot < 0 || !attributeFormat(e.Type, &f)) continue;
            key.inputs |= 1u << slot;
            if (e.Usage == D3DDECLUSAGE_POSITIONT) key.rhw = 1;
            // The index is below 8 here, because attributeSlot has already turned down higher
            // ones.
            if (e.Usage == D3DDECLUSAGE_TEXCOORD) key.texComponents[e.UsageIndex] = f.components;
        }
        const char* vsBody = nullptr;
        const char* psBody = nullptr;
        if (d.vertexShader) {
            key.vsOn = 1;
            key.vsProgram = d.vertexShader->program.program;
            key.vsPermutation = d.vertexShader->program.permutation;
            // A vertex program's output is a clip-space position, so the pixel conversion must not
            // run and the clip planes stay in force.
            key.rhw = 0;
            vsBody = ShaderProgramSource(key.vsProgram);
            if (!vsBody) return refuse("no source for vertex program", key.vsProgram);
        }
        if (d.pixelShader) {
            key.psOn = 1;
            key.psProgram = d.pixelShader->program.program;
            key.psPermutation = d.pixelShader->program.permutation;
            psBody = ShaderProgramSource(key.psProgram);
            if (!psBody) return refuse("no source for pixel program", key.psProgram);
        }
        // The key's per-stage arrays have eight entries, which kRendererStages must not exceed.
        for (int i = 0; i < kRendererStages; ++i) {
            const RendererTexture& t = d.textures[i];
            key.texType[i] = t.levels == 0                           ? 0
                             : t.type == D3DRTYPE_CUBETEXTURE        ? 2
                             : t.type == D3DRTYPE_VOLUMETEXTURE      ? 3
                                                                     : 1;
            const DWORD* st = d.stageStates[i];
            key.texIndex[i] = st[D3DTSS_TEXCOORDINDEX];
            key.texTransform[i] = st[D3DTSS_TEXTURETRANSFORMFLAGS];
            // With a pixel program the stage operations stay zero, so leftover fixed-function
            // state does not produce further programs that would be identical.
            if (!key.psOn)
                key.stage[i] = StageOps{st[D3DTSS_COLOROP],   st[D3DTSS_COLORARG1], st[D3DTSS_COLORARG2],
                                        st[D3DTSS_COLORARG0], st[D3DTSS_ALPHAOP],   st[D3DTSS_ALPHAARG1],
                                        st[D3DTSS_ALPHAARG2], st[D3DTSS_ALPHAARG0], st[D3DTSS_RESULTARG]};
        }
        // Without a pixel program the stages past the first disabled one
        // play no part.
        if (!key.psOn) {
            // Once a stage is disabled, it and all later ones are zeroed. With operations
            // MODULATE, DISABLE, ADD only stage 0 remains, so draws that differ only in dead
            // stages share one program.
            bool ended = false;
            for (int i = 0; i < kRendererStages; ++i) {
                if (!ended && key.stage[i].colorOp <= 1) ended = true;
                if (ended) {
                    key.stage[i] = StageOps{};
                    key.texIndex[i] = key.texTransform[i] = key.texType[i] = 0;
                }
            }
        }
        if (key.vsOn)
            for (DWORD& t : key.texTransform) t &= 256;  // only the projection applies to a program's outputs
        // Only the fixed-function fragment stage adds the specular colour; a pixel program reads
        // D1 itself if it wants it.
        key.specular = !key.psOn && rs[D3DRS_SPECULARENABLE] != 0;
        // The function enters the key only while the test is on, which keeps draws with the test
        // off on a single program.
        if (rs[D3DRS_ALPHATESTENABLE]) key.alphaFunc = rs[D3DRS_ALPHAFUNC];
        // Point states are ignored for other primitives, so a triangle draw with a leftover sprite
        // flag does not read gl_PointCoord.
        if (d.type == D3DPT_POINTLIST) {
            key.pointSize = (key.inputs >> kAttrPSize) & 1;
            key.pointScale = rs[D3DRS_POINTSCALEENABLE] != 0;
            key.pointSprite = rs[D3DRS_POINTSPRITEENABLE] != 0;
        }
        // Screen positions are past clipping by planes.
        if (!key.rhw) key.clipMask = rs[D3DRS_CLIPPLANEENABLE] & 0x3F;
        if (rs[D3DRS_FOGENABLE]) {
            key.fog = 1;
            // Modes above 3 are unknown to ulm_fog and are taken as none, which lets vertex fog
            // step in when the table mode is dropped.
            key.fogTable = rs[D3DRS_FOGTABLEMODE] <= 3 ? rs[D3DRS_FOGTABLEMODE] : 0;
            key.fogVertex = rs[D3DRS_FOGVERTEXMODE] <= 3 ? rs[D3DRS_FOGVERTEXMODE] : 0;
            key.fogRange = rs[D3DRS_RANGEFOGENABLE] != 0;
        }
        const GLuint program = programFor(key, vsBody, psBody);
        if (!program) return false;
        // glUniform calls act on the program in use, so this has to come before setUniforms and
        // the sampler loop.
        glUseProgram(program);
        setUniforms(program, d, key);
        for (int i = 0; i < kRendererStages; ++i) {
            // Uploads what has changed and reports whether a texture exists; that answer goes into
            // u_has, which makes the shader read white for an empty stage.
            const bool has = bindTexture(i, d.textures[i], d.samplerStates[i]);
            const std::string n = std::to_string(i);
            // Stage i always samples from texture unit i.
            glUniform1i(glGetUniformLocation(program, ("s" + n).c_str()), i);
            glUniform1i(glGetUniformLocation(program, ("u_has[" + n + "]").c_str()), has ? 1 : 0);
        }
        // Uses the clip mask from the key, so the planes enabled are the ones the program writes
        // distances for.
        applyStates(d, depth, key.clipMask);
        const bool drawn = submit(d, elements, elementCount);
        keepDrawn(colour ? &d.target : nullptr, depth ? &d.depth : nullptr);
        return drawn;
    }

    void readBack(const RendererImage& image) override {
        // Nothing is fetched unless the held mark is set and equals the current generation. If the
        // bytes have been changed since, the generation has moved on and a fetch would overwrite
        // newer data.
        if (!image.held || *image.held == 0 || *image.held != *image.generation) return;
        const auto found = targets_.find(image.uid);
        // The GL copy must itself be of that generation; otherwise the bytes and the mark are left
        // as they are.
        if (found == targets_.end() || found->second.generation != *image.generation) return;
        // The mark is cleared right after the copy, which records that the bytes are current again
        // and makes a second call do nothing.
        readPixels(image, found->second.name);
        *image.held = 0;
    }

private:
    // Always answers false, so draw can report and give up in a single return.
    bool refuse(const char* what, DWORD program) {
        std::fprintf(stderr, "d3d9gl: %s %u\n", what, static_cast<unsigned>(program));
        return false;
    }

    // Forms a x b x c in D3D's row-vector order, so a is applied first. For a product of two
    // matrices, or a plain copy, callers pass the identity for the rest.
    static void multiply3(const D3DMATRIX& a, const D3DMATRIX& b, const D3DMATRIX& c, float out[16]) {
        float ab[4][4], abc[4][4];
        for (int r = 0; r < 4; ++r)
            for (int col = 0; col < 4; ++col) {
                ab[r][col] = 0;
                for (int k = 0; k < 4; ++k) ab[r][col] += a.m[r][k] * b.m[k][col];
            }
        for (int r = 0; r < 4; ++r)
            for (int col = 0; col < 4; ++col) {
                abc[r][col] = 0;
                for (int k = 0; k < 4; ++k) abc[r][col] += ab[r][k] * c.m[k][col];
            }
        // Row vectors times a row-major matrix: the same 16 values read as a
        // column-major matrix multiply a column vector.
        std::memcpy(out, abc, sizeof abc);
    }

    void setUniforms(GLuint program, const RendererDraw& d, const ProgramKey& key) {
        const DWORD* rs = d.renderStates;
        // A uniform that a program does not have, or that the linker removed, has location -1, and
        // GL ignores writes to it. One routine can therefore set everything for every kind of
        // program.
        const auto at = [program](const char* name) { return glGetUniformLocation(program, name); };
        D3DMATRIX identity{};
        for (int i = 0; i < 4; ++i) identity.m[i][i] = 1.0f;
        float wvp[16], wv[16], world[16];
        multiply3(d.world, d.view, d.projection, wvp);
        multiply3(d.world, d.view, identity, wv);
        // The world matrix is sent by itself because the fixed-function clip planes are tested in
        // world space.
        multiply3(d.world, identity, identity, world);
        glUniformMatrix4fv(at("u_wvp"), 1, GL_FALSE, wvp);
        glUniformMatrix4fv(at("u_wv"), 1, GL_FALSE, wv);
        glUniformMatrix4fv(at("u_world"), 1, GL_FALSE, world);
        // The D3D matrices are passed without transposing for the reason given in multiply3.
        for (int i = 0; i < kRendererStages; ++i)
            glUniformMatrix4fv(at(("u_texm[" + std::to_string(i) + "]").c_str()), 1, GL_FALSE,
                               &d.textureTransform[i].m[0][0]);
        glUniform4fv(at("u_clip"), kRendererClipPlanes, &d.clipPlanes[0][0]);
        glUniform3f(at("u_pointScale"), stateFloat(rs[D3DRS_POINTSCALE_A]), stateFloat(rs[D3DRS_POINTSCALE_B]),
                    stateFloat(rs[D3DRS_POINTSCALE_C]));
        glUniform2f(at("u_pointLimits"), stateFloat(rs[D3DRS_POINTSIZE_MIN]), stateFloat(rs[D3DRS_POINTSIZE_MAX]));
        glUniform4f(at("u_vp"), static_cast<float>(d.viewport.X), static_cast<float>(d.viewport.Y),
                    static_cast<float>(d.viewport.Width), static_cast<float>(d.viewport.Height));
        const float pointSize = stateFloat(rs[D3DRS_POINTSIZE]);
        // A size that is zero, negative or not a number falls back to one pixel.
        glUniform1f(at("u_pointSize"), pointSize > 0 ? pointSize : 1.0f);
        float colour[4];
        colourOf(rs[D3DRS_TEXTUREFACTOR], colour);
        glUniform4fv(at("u_tfactor"), 1, colour);
        colourOf(rs[D3DRS_FOGCOLOR], colour);
        glUniform4fv(at("u_fogColor"), 1, colour);
        // Start, end and density go to x, y and z, where ulm_fog reads them; the last value is a
        // filler.
        glUniform4f(at("u_fog"), stateFloat(rs[D3DRS_FOGSTART]), stateFloat(rs[D3DRS_FOGEND]),
                    stateFloat(rs[D3DRS_FOGDENSITY]), 0.0f);
        // A perspective projection: fog by the eye depth.
        glUniform1i(at("u_wfog"), d.projection.m[2][3] != 0.0f ? 1 : 0);
        // Left on the 0 to 255 scale to match the rounded alpha in ulm_finish.
        glUniform1f(at("u_alphaRef"), static_cast<float>(rs[D3DRS_ALPHAREF] & 255));
        float constants[kRendererStages][4], bump[kRendererStages][4];
        for (int i = 0; i < kRendererStages; ++i) {
            colourOf(d.stageStates[i][D3DTSS_CONSTANT], constants[i]);
            // Keeps the order 00, 01, 10, 11, which the coordinate shift in fixedFragmentBody
            // relies on.
            for (int j = 0; j < 4; ++j) bump[i][j] = stateFloat(d.stageStates[i][7 + j]);  // BUMPENVMAT00 … 11
        }
        glUniform4fv(at("u_stageConstant"), kRendererStages, &constants[0][0]);
        glUniform4fv(at("u_bumpEnv"), kRendererStages, &bump[0][0]);
        // The counts equal the array sizes declared in the generated source, c[256] and pc[32],
        // and the constants behind these pointers must hold that many vectors.
        if (key.vsOn) glUniform4fv(at("c"), 256, &d.vertexShader->constants[0][0]);
        if (key.psOn) glUniform4fv(at("pc"), 32, &d.pixelShader->constants[0][0]);
    }

    // The program of a key, made at its first use; 0 (remembered) when it
    // does not compile or link.
    GLuint programFor(const ProgramKey& key, const char* vsBody, const char* psBody) {
        // The bodies are not part of the key, only their program numbers are. A cached program is
        // returned without looking at vsBody or psBody, so the text for a given number must stay
        // the same.
        auto found = programs_.find(key);
        if (found != programs_.end()) return found->second;
        GLuint program = 0;
        // Both stages are compiled even if the first one fails, so the error stream shows every
        // problem at once.
        const GLuint vs = compile(GL_VERTEX_SHADER, vertexSource(key, vsBody));
        const GLuint fs = compile(GL_FRAGMENT_SHADER, fragmentSource(key, psBody));
        if (vs && fs) {
            program = glCreateProgram();
            glAttachShader(program, vs);
            glAttachShader(program, fs);
            glLinkProgram(program);
            GLint ok = 0;
            glGetProgramiv(program, GL_LINK_STATUS, &ok);
            if (!ok) {
                char log[2048] = {};
                glGetProgramInfoLog(program, sizeof log, nullptr, log);
                std::fprintf(stderr, "d3d9gl: program does not link: %s\n", log);
                glDeleteProgram(program);
                program = 0;
            }
        }
        // A shader attached to a program is only marked here and lives until the program is
        // deleted, so this is right after a successful link as well.
        if (vs) glDeleteShader(vs);
        if (fs) glDeleteShader(fs);
        // A failed key is stored with 0, so a draw repeated every frame does not compile and log
        // the same failure each time.
        programs_.emplace(key, program);
        return program;
    }

    // Fills the whole image on the GL side and marks it as drawn. False leaves the clear to the
    // caller: that happens for unsupported formats and for depths other than 0 and 1.
    bool clear(const RendererImage& image, D3DCOLOR colour, float z, DWORD stencil) override {
        GlDepthFormat zf{};
        const bool isDepth = glDepthFormatOf(image.format, &zf);
        if (!isDepth && !glTargetFormat(image.format)) return false;
        // The device core rounds other depths its own way (24 bits cut, 16
        // rounded); 0 and 1 come out the same everywhere.
        if (isDepth && z != 0.0f && z != 1.0f) return false;
        // The old bytes are not uploaded first even if the GL copy is out of date, because the
        // clear replaces every texel.
        GlTarget& t = targets_[image.uid];
        if (!t.name && !makeTarget(image, &t)) return false;
        glBindFramebuffer(GL_FRAMEBUFFER, readFbo_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, isDepth ? zf.attachment : GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.name,
                               0);
        // A clear fills every texel: no scissor, every channel and bit
        // written (the next draw sets its own masks again).
        glDisable(GL_SCISSOR_TEST);
        // Nothing is read here, and a read buffer that names an empty colour attachment would make
        // a depth-only framebuffer incomplete.
        glReadBuffer(GL_NONE);
        if (isDepth) {
            glDrawBuffer(GL_NONE);
            glDepthMask(GL_TRUE);
            // The stencil write mask also limits clears, so one left over from an earlier draw
            // would keep some bits.
            glStencilMask(0xFF);
            // Combined storage is cleared in a single call, while depth-only storage has no
            // stencil value to set.
            if (zf.attachment == GL_DEPTH_STENCIL_ATTACHMENT)
                glClearBufferfi(GL_DEPTH_STENCIL, 0, z, static_cast<GLint>(stencil & 0xFF));
            else
                glClearBufferfv(GL_DEPTH, 0, &z);
        } else {
            glDrawBuffer(GL_COLOR_ATTACHMENT0);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            float rgba[4];
            colourOf(colour, rgba);
            // Half floats: the nearest half given exactly (the device core
            // rounds to nearest, GL may cut).
            if (image.format == D3DFMT_G16R16F || image.format == D3DFMT_A16B16G16R16F)
                for (float& c : rgba) c = nearestHalf(c);
            glClearBufferfv(GL_COLOR, 0, rgba);
        }
        // Detached again, since the next user of readFbo_ may attach a texture at another point.
        // Binding fbo_ again restores the state that other methods return to.
        glFramebufferTexture2D(GL_FRAMEBUFFER, isDepth ? zf.attachment : GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        // A depth image may go in the colour position: keepDrawn uses only the uid, the generation
        // and the held mark, and readPixels finds out the kind of format itself.
        keepDrawn(&image, nullptr);
        return true;
    }

    // A target's texture of the image's size and format, its texels not yet
    // set.
    static bool makeTarget(const RendererImage& image, GlTarget* t) {
        // The generation is left alone. For a new target it is still ~0, so bindTarget goes on to
        // upload the bytes, whereas clear fills the texture itself.
        GlFormat f{};
        GlDepthFormat z{};
        const bool isDepth = glDepthFormatOf(image.format, &z);
        if (!isDepth && !glFormatOf(image.format, &f)) return false;
        glGenTextures(1, &t->name);
        glBindTexture(GL_TEXTURE_2D, t->name);
        // A null pointer only allocates storage of this size.
        glTexImage2D(GL_TEXTURE_2D, 0, isDepth ? z.internal : f.internal, static_cast<GLsizei>(image.width),
                     static_cast<GLsizei>(image.height), 0, isDepth ? z.format : f.format, isDepth ? z.type : f.type,
                     nullptr);
        return true;
    }

    // Makes fbo_ the framebuffer for the coming draw and brings both textures up to date first.
    // Either argument may be null; draw makes sure that at least one is not.
    bool bindTarget(const RendererImage* colourImage, const RendererImage* depth) {
        GLuint colourName = 0;
        if (colourImage) {
            const RendererImage& colour = *colourImage;
            GlTarget& c = targets_[colour.uid];
            GlFormat f{};
            if (!glFormatOf(colour.format, &f)) return false;
            if (!c.name) makeTarget(colour, &c);
            // Differs when the owner has changed the bytes since the last upload or draw, and also
            // for a texture just made. Equal generations skip the upload, which is what keeps
            // texels drawn in GL from being overwritten.
            if (c.generation != *colour.generation) {
                glBindTexture(GL_TEXTURE_2D, c.name);
                // GL counts rows in texels: a pitch of 3200 bytes at 4 bytes per texel is 800. It
                // is set back to 0 below because other uploads expect tightly packed rows.
                glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(colour.pitch / static_cast<UINT>(f.bytes)));
                glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(colour.width),
                                static_cast<GLsizei>(colour.height), f.format, f.type, colour.bytes);
                glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
                c.generation = *colour.generation;
            }
            colourName = c.name;
        }
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        // A name of 0 detaches the colour texture of the previous draw, as a depth-only pass
        // needs.
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colourName, 0);
        // Without a colour texture both buffers must be GL_NONE, or the framebuffer would count as
        // incomplete.
        glDrawBuffer(colourName ? GL_COLOR_ATTACHMENT0 : GL_NONE);
        glReadBuffer(colourName ? GL_COLOR_ATTACHMENT0 : GL_NONE);
        // Both depth attachments emptied first: the one bound last may have
        // been of the other kind.
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
        GlDepthFormat z{};
        if (depth && glDepthFormatOf(depth->format, &z)) {
            GlTarget& t = targets_[depth->uid];
            if (!t.name) makeTarget(*depth, &t);
            // The same rule as for colour: the surface's bytes are sent only when its generation
            // differs from that of the GL copy.
            if (t.generation != *depth->generation) {
                glBindTexture(GL_TEXTURE_2D, t.name);
                glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(depth->width),
                                static_cast<GLsizei>(depth->height), z.format, z.type, depth->bytes);
                t.generation = *depth->generation;
            }
            glFramebufferTexture2D(GL_FRAMEBUFFER, z.attachment, GL_TEXTURE_2D, t.name, 0);
        }
        // Sizes or formats that the driver will not combine show up here, and draw then refuses
        // before anything is rendered.
        return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }

    // After a draw: the target and depth have a new generation, which this
    // side holds until the device core asks for it (a caller without a held
    // mark gets the texels at once).
    void keepDrawn(const RendererImage* colourImage, const RendererImage* depth) {
        for (const RendererImage* image : {colourImage, depth}) {
            if (!image) continue;
            GlTarget& t = targets_[image->uid];
            // Raises the owner's counter and stamps the GL copy with the same number. From 7 both
            // become 8, so the next bindTarget uploads nothing; if the owner then writes the bytes
            // and moves to 9, the difference triggers an upload.
            t.generation = ++*image->generation;
            // A mark equal to the generation tells the owner that its bytes are out of date until
            // readBack is called.
            if (image->held) *image->held = t.generation;
            else readPixels(*image, t.name);
        }
    }

    // The texels of a target texture (colour or depth) into the image's bytes.
    void readPixels(const RendererImage& image, GLuint texture) {
        // Takes the texture's name rather than looking it up, so both keepDrawn and readBack can
        // use it. An unsupported format leaves the bytes untouched.
        GlFormat f{};
        GlDepthFormat z{};
        const bool isDepth = glDepthFormatOf(image.format, &z);
        if (!isDepth && !glFormatOf(image.format, &f)) return;
        // Only the read binding is changed and later put back to fbo_, so the framebuffer being
        // drawn into stays bound.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo_);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, isDepth ? z.attachment : GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                               texture, 0);
        glReadBuffer(isDepth ? GL_NONE : GL_COLOR_ATTACHMENT0);
        const auto w = static_cast<GLsizei>(image.width), h = static_cast<GLsizei>(image.height);
        if (isDepth) {
            glReadPixels(0, 0, w, h, z.format, z.type, image.bytes);
        } else {
            // Makes GL step by the image's own pitch when it writes the rows; reset afterwards so
            // that it does not affect other reads.
            glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(image.pitch / static_cast<UINT>(f.bytes)));
            glReadPixels(0, 0, w, h, f.format, f.type, image.bytes);
            glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        }
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, isDepth ? z.attachment : GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0,
                               0);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
    }

    // A held target sampled as a texture image: copied on this side when its
    // format is a colour format GL keeps exactly, else fetched into its bytes
    // for the upload; false when it is not held here.
    bool copyHeld(GLenum imageTarget, const RendererImage& img, GLint level) {
        // The same two tests as in readBack: the newest texels are only in GL, and the target's
        // texture has them.
        if (!img.held || *img.held == 0 || *img.held != *img.generation) return false;
        const auto found = targets_.find(img.uid);
        if (found == targets_.end() || found->second.generation != *img.generation) return false;
        GlFormat f{};
        // The copy below handles only plain colour images. Depth formats and volume slices are
        // fetched into the bytes instead, and the false sends the caller on to upload them.
        if (imageTarget == GL_TEXTURE_3D || !glFormatOf(img.format, &f)) {
            readBack(img);
            return false;
        }
        const auto w = static_cast<GLsizei>(img.width), h = static_cast<GLsizei>(img.height);
        // Allocates the level in the same internal format as the target and then fills it from the
        // read framebuffer. The sampled texture is a separate copy, so an image can be sampled
        // while it is also the target, without reading from the texture being written.
        glTexImage2D(imageTarget, level, f.internal, w, h, 0, f.format, f.type, nullptr);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo_);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, found->second.name, 0);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glCopyTexSubImage2D(imageTarget, level, 0, 0, 0, 0, w, h);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
        return true;
    }

    // Uploads the texture's images that changed and sets its sampler state;
    // false without a texture.
    bool bindTexture(int stage, const RendererTexture& t, const DWORD* sampler) {
        // Everything below acts on this unit, including the uploads, which rely on the texture
        // bound here.
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(stage));
        if (t.levels == 0) {
            glBindTexture(GL_TEXTURE_2D, 0);
            glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
            glBindTexture(GL_TEXTURE_3D, 0);
            return false;
        }
        const GLenum target = t.type == D3DRTYPE_CUBETEXTURE     ? GL_TEXTURE_CUBE_MAP
                              : t.type == D3DRTYPE_VOLUMETEXTURE ? GL_TEXTURE_3D
                                                                 : GL_TEXTURE_2D;
        // A mip chain or cube is identified by its first image, so that uid has to stand for the
        // whole texture.
        GlTexture& g = textures_[t.level[0].uid];
        if (!g.name) {
            glGenTextures(1, &g.name);
            g.target = target;
        }
        glBindTexture(target, g.name);
        const UINT images = t.levels * t.faces;
        // Entries that are added hold ~0 and so cause an upload; entries already there keep their
        // value.
        g.generations.resize(images, ~0ull);
        for (UINT face = 0; face < t.faces; ++face)
            for (UINT i = 0; i < t.levels; ++i) {
                // Images lie face by face: with 3 levels, face 2 at level 1 is image 2 * 3 + 1 =
                // 7.
                const UINT n = face * t.levels + i;
                const RendererImage& img = t.level[n];
                if (g.generations[n] == *img.generation) continue;
                // GL's six face targets are consecutive and in the same order as D3D's faces, +X,
                // -X, +Y, -Y, +Z, -Z, so the face number can simply be added.
                const GLenum imageTarget = target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : target;
                // A target drawn in GL is copied there if possible; otherwise its bytes, which
                // copyHeld may just have fetched, are uploaded.
                if (!copyHeld(imageTarget, img, static_cast<GLint>(i))) upload(imageTarget, img, static_cast<GLint>(i));
                g.generations[n] = *img.generation;
            }
        // D3D's MAXMIPLEVEL names the most detailed level that may be used, which is GL's base
        // level. It is limited to the last level there is: 9 on a chain of 4 levels gives 3.
        const GLint maxMip = static_cast<GLint>(sampler[D3DSAMP_MAXMIPLEVEL]);
        glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, std::min(maxMip, static_cast<GLint>(t.levels) - 1));
        // GL's default limit is far higher, and a chain that stops short of 1 x 1 would count as
        // incomplete and not sample properly.
        glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(t.levels) - 1);
        // Channels a format lacks read as the card would give them: no alpha
        // is 1, G16R16 (and its float form) has blue 1, R32F green and blue 1,
        // L16 is grey.
        const D3DFORMAT f0 = t.level[0].format;
        const bool twoChannels = f0 == D3DFMT_G16R16 || f0 == D3DFMT_G16R16F;
        GlDepthFormat depthFormat{};
        const bool depth = glDepthFormatOf(f0, &depthFormat);
        const bool noAlpha = f0 == D3DFMT_X8R8G8B8 || twoChannels || f0 == D3DFMT_L16 || f0 == D3DFMT_R32F || depth;
        // What a missing green or blue channel reads from: red for single-channel grey and depth,
        // otherwise the constant 1.
        const GLint grey = f0 == D3DFMT_L16 || depth ? GL_RED : GL_ONE;
        glTexParameteri(target, GL_TEXTURE_SWIZZLE_R, GL_RED);
        glTexParameteri(target, GL_TEXTURE_SWIZZLE_G, f0 == D3DFMT_L16 || f0 == D3DFMT_R32F || depth ? grey : GL_GREEN);
        glTexParameteri(target, GL_TEXTURE_SWIZZLE_B,
                        twoChannels || f0 == D3DFMT_L16 || f0 == D3DFMT_R32F || depth ? grey : GL_BLUE);
        // Makes the sampler return the stored depth instead of the outcome of a comparison.
        if (depth) glTexParameteri(target, GL_TEXTURE_COMPARE_MODE, GL_NONE);
        glTexParameteri(target, GL_TEXTURE_SWIZZLE_A, noAlpha ? GL_ONE : GL_ALPHA);
        // Indexed by the D3DTADDRESS value, which starts at 1 with WRAP; entry 0 and values past
        // the end fall back to repeating.
        static const GLint kAddress[] = {GL_REPEAT, GL_REPEAT, GL_MIRRORED_REPEAT, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_BORDER,
                                         GL_MIRROR_CLAMP_TO_EDGE};
        const auto address = [&](DWORD v) { return v < 6 ? kAddress[v] : GL_REPEAT; };
        glTexParameteri(target, GL_TEXTURE_WRAP_S, address(sampler[D3DSAMP_ADDRESSU]));
        glTexParameteri(target, GL_TEXTURE_WRAP_T, address(sampler[D3DSAMP_ADDRESSV]));
        glTexParameteri(target, GL_TEXTURE_WRAP_R, address(sampler[D3DSAMP_ADDRESSW]));
        float border[4];
        colourOf(sampler[D3DSAMP_BORDERCOLOR], border);
        glTexParameterfv(target, GL_TEXTURE_BORDER_COLOR, border);
        glTexParameterf(target, GL_TEXTURE_LOD_BIAS, stateFloat(sampler[D3DSAMP_MIPMAPLODBIAS]));
        // LINEAR and every higher value count as linear here, so ANISOTROPIC does too.
        const bool magLinear = sampler[D3DSAMP_MAGFILTER] >= D3DTEXF_LINEAR;
        const bool minLinear = sampler[D3DSAMP_MINFILTER] >= D3DTEXF_LINEAR;
        // A single level has nothing to blend between, whatever the sampler state says.
        const DWORD mip = t.levels > 1 ? sampler[D3DSAMP_MIPFILTER] : D3DTEXF_NONE;
        GLint minFilter = minLinear ? GL_LINEAR : GL_NEAREST;
        // D3D sets the filter within a level and the one between levels separately, while GL has
        // one value for the pair: linear minification with POINT between levels becomes
        // GL_LINEAR_MIPMAP_NEAREST.
        if (mip == D3DTEXF_POINT) minFilter = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
        if (mip >= D3DTEXF_LINEAR) minFilter = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, minFilter);
        // Set only where the extension exists, since an unknown parameter raises a GL error, and
        // submit would then report the draw as failed. Other filters set it back to 1, because the
        // value stays with the texture.
        if (anisotropy_) {
            // ANISOTROPIC (3) as the minifying filter takes the sampler's maximum.
            const float most = sampler[D3DSAMP_MINFILTER] == 3 ? static_cast<float>(std::max<DWORD>(
                                                                     sampler[D3DSAMP_MAXANISOTROPY], 1))
                                                               : 1.0f;
            glTexParameterf(target, 0x84FE /* GL_TEXTURE_MAX_ANISOTROPY_EXT */, most);
        }
        return true;
    }

    // One image into a GL image target (a plain level, a cube face's level or
    // a volume level).
    void upload(GLenum target, const RendererImage& img, GLint level) {
        // Replaces the level of the texture bound to the active unit. The formats are tried from
        // the most direct path to the slowest: compressed blocks as they are, depth, formats GL
        // stores exactly, 32-bit colour, and finally conversion to ARGB.
        const auto w = static_cast<GLsizei>(img.width), h = static_cast<GLsizei>(img.height);
        // A depth of 0 is read as one slice, so the loops and allocations below always cover at
        // least one.
        const auto depth = static_cast<GLsizei>(std::max(img.depth, 1u));
        GLenum compressed = 0;
        switch (img.format) {
            // DXT1 as the RGBA format: D3D's 1-bit alpha texels stay transparent.
            case D3DFMT_DXT1: compressed = GL_COMPRESSED_RGBA_S3TC_DXT1_EXT; break;
            case D3DFMT_DXT2: case D3DFMT_DXT3: compressed = GL_COMPRESSED_RGBA_S3TC_DXT3_EXT; break;
            case D3DFMT_DXT4: case D3DFMT_DXT5: compressed = GL_COMPRESSED_RGBA_S3TC_DXT5_EXT; break;
            default: break;
        }
        const bool volume = target == GL_TEXTURE_3D;
        if (compressed && s3tc_ && !forceDecode && !volume) {
            // The pitch of a block format spans one row of 4 x 4 blocks, so a height of 10 gives
            // (10 + 3) / 4 = 3 rows of blocks.
            glCompressedTexImage2D(target, level, compressed, w, h, 0,
                                   static_cast<GLsizei>(img.pitch * ((img.height + 3) / 4)), img.bytes);
            return;
        }
        GlDepthFormat z{};
        if (!volume && glDepthFormatOf(img.format, &z)) {
            const GLint bytes = z.type == GL_UNSIGNED_SHORT ? 2 : 4;
            glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(img.pitch / static_cast<UINT>(bytes)));
            // GL rounds each row up to the unpack alignment. With two-byte texels, a row of three
            // is 6 bytes and would be read as 8 under the default of 4. The default is restored
            // below because other uploads depend on it.
            glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
            glTexImage2D(target, level, z.internal, w, h, 0, z.format, z.type, img.bytes);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            return;
        }
        const std::size_t rows = D3DFormatIsBlockCompressed(img.format) ? (img.height + 3) / 4 : img.height;
        // A slice pitch of 0 means that the slices follow each other directly, so it is worked out
        // from the rows.
        const std::size_t slice = img.slicePitch ? img.slicePitch : img.pitch * rows;
        GlFormat exact{};
        // 32-bit colour is left to the branch below, which also handles volumes.
        if (!volume && img.format != D3DFMT_A8R8G8B8 && img.format != D3DFMT_X8R8G8B8 &&
            glFormatOf(img.format, &exact)) {
            glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(img.pitch / static_cast<UINT>(exact.bytes)));
            glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
            glTexImage2D(target, level, exact.internal, w, h, 0, exact.format, exact.type, img.bytes);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            return;
        }
        if (img.format == D3DFMT_A8R8G8B8 || img.format == D3DFMT_X8R8G8B8) {
            glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(img.pitch / 4));
            if (volume) {
                // GL wants the distance between slices as a number of rows, hence slice bytes
                // divided by row bytes.
                glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, static_cast<GLint>(slice / img.pitch));
                glTexImage3D(target, level, GL_RGBA8, w, h, depth, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                             img.bytes);
                glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
            } else {
                glTexImage2D(target, level, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, img.bytes);
            }
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            return;
        }
        // Every other format through the one texel reader (DXT decoded),
        // slice by slice.
        const std::size_t texels = static_cast<std::size_t>(img.width) * img.height;
        // One packed ARGB word per texel, with the slices directly after one another, so the
        // upload needs no row length.
        std::vector<std::uint32_t> argb(texels * static_cast<std::size_t>(depth));
        for (GLsizei z = 0; z < depth; ++z)
            D3DXReadTexels(img.bytes + slice * static_cast<std::size_t>(z), img.format, img.pitch, img.width,
                           img.height, argb.data() + texels * static_cast<std::size_t>(z));
        if (volume)
            glTexImage3D(target, level, GL_RGBA8, w, h, depth, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, argb.data());
        else
            glTexImage2D(target, level, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, argb.data());
    }

    // Takes D3DBLEND values. Cases 14 and 15 use the constant that applyStates sets with
    // glBlendColor; values not listed act as ONE.
    static GLenum blendFactor(DWORD b) {
        switch (b) {
            case 1: return GL_ZERO;
            case 2: return GL_ONE;
            case 3: return GL_SRC_COLOR;
            case 4: return GL_ONE_MINUS_SRC_COLOR;
            case 5: return GL_SRC_ALPHA;
            case 6: return GL_ONE_MINUS_SRC_ALPHA;
            case 7: return GL_DST_ALPHA;
            case 8: return GL_ONE_MINUS_DST_ALPHA;
            case 9: return GL_DST_COLOR;
            case 10: return GL_ONE_MINUS_DST_COLOR;
            case 11: return GL_SRC_ALPHA_SATURATE;
            case 14: return GL_CONSTANT_COLOR;
            case 15: return GL_ONE_MINUS_CONSTANT_COLOR;
            default: return GL_ONE;
        }
    }

    // Takes D3DCMPFUNC values for both the depth and the stencil test.
    static GLenum compare(DWORD f) {
        switch (f) {
            case 1: return GL_NEVER;
            case 2: return GL_LESS;
            case 3: return GL_EQUAL;
            case 5: return GL_GREATER;
            case 6: return GL_NOTEQUAL;
            case 7: return GL_GEQUAL;
            case 8: return GL_ALWAYS;
            // Also serves value 4, which is LESSEQUAL itself.
            default: return GL_LEQUAL;
        }
    }

    static GLenum stencilOp(DWORD op) {
        switch (op) {
            case 2: return GL_ZERO;
            case 3: return GL_REPLACE;
            case 4: return GL_INCR;
            case 5: return GL_DECR;
            // The names cross over: D3D's saturating steps, 4 and 5, are GL's plain INCR and DECR,
            // while D3D's plain steps, 7 and 8, are the wrapping ones.
            case 6: return GL_INVERT;
            case 7: return GL_INCR_WRAP;
            case 8: return GL_DECR_WRAP;
            default: return GL_KEEP;
        }
    }

    // Sets each of these states on every draw, switching off what is not wanted, so that nothing
    // from an earlier draw, or from the masks a clear changed, carries over.
    void applyStates(const RendererDraw& d, bool depth, DWORD clipMask) {
        const DWORD* rs = d.renderStates;
        // No flip of y is needed here or for the scissor: ulm_position mirrors the picture, so row
        // 0 in GL is D3D's top row.
        glViewport(static_cast<GLint>(d.viewport.X), static_cast<GLint>(d.viewport.Y),
                   static_cast<GLsizei>(d.viewport.Width), static_cast<GLsizei>(d.viewport.Height));
        if (rs[D3DRS_SCISSORTESTENABLE]) {
            glEnable(GL_SCISSOR_TEST);
            glScissor(d.scissor.left, d.scissor.top, d.scissor.right - d.scissor.left,
                      d.scissor.bottom - d.scissor.top);
        } else {
            glDisable(GL_SCISSOR_TEST);
        }
        // Without a depth surface the test is off whatever the render state says, and the same
        // goes for stencil below.
        if (depth && rs[D3DRS_ZENABLE]) {
            glEnable(GL_DEPTH_TEST);
            glDepthFunc(compare(rs[D3DRS_ZFUNC]));
        } else {
            glDisable(GL_DEPTH_TEST);
        }
        glDepthMask(rs[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
        // Rows from the top keep D3D's screen winding: clockwise on screen is
        // counter-clockwise in GL's window coordinates.
        if (rs[D3DRS_CULLMODE] == 2 || rs[D3DRS_CULLMODE] == 3) {
            glEnable(GL_CULL_FACE);
            // GL is always told to drop back faces; which D3D winding that removes is chosen by
            // the definition of the front face in the next line.
            glCullFace(GL_BACK);
            glFrontFace(rs[D3DRS_CULLMODE] == 3 ? GL_CCW : GL_CW);
        } else {
            glDisable(GL_CULL_FACE);
        }
        if (rs[D3DRS_ALPHABLENDENABLE]) {
            glEnable(GL_BLEND);
            // Without the separate flag the colour factors also apply to alpha.
            if (rs[D3DRS_SEPARATEALPHABLENDENABLE])
                glBlendFuncSeparate(blendFactor(rs[D3DRS_SRCBLEND]), blendFactor(rs[D3DRS_DESTBLEND]),
                                    blendFactor(rs[D3DRS_SRCBLENDALPHA]), blendFactor(rs[D3DRS_DESTBLENDALPHA]));
            else
                glBlendFunc(blendFactor(rs[D3DRS_SRCBLEND]), blendFactor(rs[D3DRS_DESTBLEND]));
            static const GLenum kOps[] = {GL_FUNC_ADD, GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN,
                                          GL_MAX};
            // Indexed by the D3DBLENDOP value, which starts at 1 with ADD; entry 0 and values past
            // the end also add.
            glBlendEquation(rs[D3DRS_BLENDOP] < 6 ? kOps[rs[D3DRS_BLENDOP]] : GL_FUNC_ADD);
            float bf[4];
            colourOf(rs[D3DRS_BLENDFACTOR], bf);
            glBlendColor(bf[0], bf[1], bf[2], bf[3]);
        } else {
            glDisable(GL_BLEND);
        }
        if (depth && rs[D3DRS_STENCILENABLE]) {
            glEnable(GL_STENCIL_TEST);
            glStencilFunc(compare(rs[D3DRS_STENCILFUNC]), static_cast<GLint>(rs[D3DRS_STENCILREF] & 255),
                          rs[D3DRS_STENCILMASK]);
            glStencilMask(rs[D3DRS_STENCILWRITEMASK]);
            glStencilOp(stencilOp(rs[D3DRS_STENCILFAIL]), stencilOp(rs[D3DRS_STENCILZFAIL]),
                        stencilOp(rs[D3DRS_STENCILPASS]));
        } else {
            glDisable(GL_STENCIL_TEST);
        }
        const DWORD mask = rs[D3DRS_COLORWRITEENABLE];
        // The bits 1, 2, 4 and 8 allow writing to red, green, blue and alpha.
        glColorMask((mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0);
        // Without this GL ignores the gl_PointSize that every generated vertex stage writes.
        glEnable(GL_PROGRAM_POINT_SIZE);
        // Sprite coordinates start at the top row, as D3D's do.
        glPointParameteri(GL_POINT_SPRITE_COORD_ORIGIN, GL_LOWER_LEFT);
        // A distance that is enabled but not written by the shader is undefined, so the rest are
        // switched off explicitly.
        for (int i = 0; i < kRendererClipPlanes; ++i) {
            if (clipMask & (1u << i)) glEnable(GL_CLIP_DISTANCE0 + static_cast<GLenum>(i));
            else glDisable(GL_CLIP_DISTANCE0 + static_cast<GLenum>(i));
        }
    }

    // Sends the vertex and index data afresh for each draw and issues the GL call. It expects the
    // program, textures and states to be in place already.
    bool submit(const RendererDraw& d, const D3DVERTEXELEMENT9* elements, UINT elementCount) {
        GLenum mode;
        GLsizei count;
        const auto n = static_cast<GLsizei>(d.primitiveCount);
        // Turns a primitive count into a vertex count: 10 triangles need 30 vertices as a list but
        // 12 as a strip or fan.
        switch (d.type) {
            case D3DPT_POINTLIST: mode = GL_POINTS, count = n; break;
            case D3DPT_LINELIST: mode = GL_LINES, count = 2 * n; break;
            case D3DPT_LINESTRIP: mode = GL_LINE_STRIP, count = n + 1; break;
            case D3DPT_TRIANGLELIST: mode = GL_TRIANGLES, count = 3 * n; break;
            case D3DPT_TRIANGLESTRIP: mode = GL_TRIANGLE_STRIP, count = n + 2; break;
            case D3DPT_TRIANGLEFAN: mode = GL_TRIANGLE_FAN, count = n + 2; break;
            default: return false;
        }
        glBindVertexArray(vao_);
        // Arrays left on from a draw with another layout would make GL read from buffers that no
        // longer fit.
        for (GLuint i = 0; i < kAttrCount; ++i) glDisableVertexAttribArray(i);
        // Several elements usually share a stream, and its data needs to be sent only once per
        // draw.
        bool uploaded[kRendererStreams] = {};
        for (UINT i = 0; i < elementCount; ++i) {
            const D3DVERTEXELEMENT9& e = elements[i];
            const int slot = attributeSlot(e.Usage, e.UsageIndex);
            AttributeFormat f{};
            if (slot < 0 || !attributeFormat(e.Type, &f) || e.Stream >= kRendererStreams) continue;
            const RendererStream& s = d.streams[e.Stream];
            if (!s.vertices) return false;
            // glVertexAttribPointer records the buffer bound at that moment, so the binding is
            // needed for every element, even when the data is already there.
            glBindBuffer(GL_ARRAY_BUFFER, vbo_[e.Stream]);
            if (!uploaded[e.Stream]) {
                glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(s.vertexCount) * s.stride, s.vertices,
                             GL_STREAM_DRAW);
                uploaded[e.Stream] = true;
            }
            glEnableVertexAttribArray(static_cast<GLuint>(slot));
            // With a buffer bound the last argument is a byte offset into it, not an address.
            glVertexAttribPointer(static_cast<GLuint>(slot), f.size, f.type, f.normalized,
                                  static_cast<GLsizei>(s.stride), reinterpret_cast<void*>(std::size_t{e.Offset}));
        }
        if (d.indices) {
            const std::size_t indexBytes = d.indices32 ? 4 : 2;
            // The index buffer binding is part of the vertex array object, so it has to follow
            // glBindVertexArray.
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo_);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(count * indexBytes), d.indices,
                         GL_STREAM_DRAW);
            // baseVertex is added to each index after it is read, so the indices go up unchanged;
            // the null pointer means offset 0 in the index buffer.
            glDrawElementsBaseVertex(mode, count, d.indices32 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT, nullptr,
                                     d.baseVertex);
        } else {
            glDrawArrays(mode, 0, count);
        }
        // GL keeps an error until it is asked for, so this also catches errors raised by earlier
        // calls, such as a texture upload of the same draw.
        return glGetError() == GL_NO_ERROR;
    }

    bool s3tc_ = false, anisotropy_ = false;
    GLuint vao_ = 0, vbo_[kRendererStreams] = {}, ibo_ = 0, fbo_ = 0, readFbo_ = 0;
    // Holds failed keys as well, with a program of 0.
    std::map<ProgramKey, GLuint> programs_;
    // Textures for sampling, by the uid of the first image. They stay until the destructor deletes
    // them.
    std::map<std::uint64_t, GlTexture> textures_;
    // Separate from textures_, although both go by uid: an image that is drawn into and then
    // sampled has an entry in each.
    std::map<std::uint64_t, GlTarget> targets_;
    std::map<std::uint64_t, GLsync> fences_;
    std::uint64_t lastFence_ = 0;
    // Kept between presents so that its storage can be used again.
    std::vector<std::uint32_t> shown_;
};

// The sink is stored here as well as in the renderer, so one given before Install is kept and
// passed on when the renderer is made.
struct Backend {
    Context context;
    std::unique_ptr<GlRenderer> renderer;
    std::string name;
    PresentSink sink;
};

// Built on the first call and shared by all the functions below.
Backend& backend() {
    static Backend b;
    return b;
}

}  // namespace gl_device_detail

using namespace gl_device_detail;

bool Install(std::string* why) {
    std::string reason;
    // A repeated call succeeds without touching the running renderer.
    if (Installed()) return true;
    Backend& b = backend();
    if (!openContext(&b.context, &reason)) {
        // Drops whatever openContext managed to make before it failed. The display is then
        // forgotten, so the next attempt starts from the beginning.
        closeContext(&b.context);
        b.context.display = EGL_NO_DISPLAY;
        if (why) *why = reason;
        return false;
    }
    b.name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    // Its constructor makes GL calls, so it can be built only once openContext has made the
    // context current.
    b.renderer = std::make_unique<GlRenderer>();
    b.renderer->presentSink = b.sink;
    // Registered last, when the renderer is complete and has its sink.
    SetD3D9Renderer(b.renderer.get());
    return true;
}

void Uninstall() {
    Backend& b = backend();
    if (!b.renderer) return;
    // Unregistered before it is destroyed, so that the device side is not left with a pointer to a
    // dead renderer.
    SetD3D9Renderer(nullptr);
    b.renderer.reset();
    // A later Install starts without a sink, so SetPresentSink has to be called again.
    b.sink = nullptr;
    closeContext(&b.context);
    b.name.clear();
}

bool Installed() { return backend().renderer != nullptr; }

// Blocks until GL has completed everything submitted so far; does nothing when not installed.
void Finish() {
    if (Installed()) glFinish();
}

// Has no effect unless a renderer is installed, and a newly installed one starts with this off.
void SetForceDxtDecode(bool on) {
    if (backend().renderer) backend().renderer->forceDecode = on;
}

void SetPresentSink(PresentSink sink) {
    // Stored first and then copied to the live renderer, so the order of this call and Install
    // does not matter.
    backend().sink = std::move(sink);
    if (backend().renderer) backend().renderer->presentSink = backend().sink;
}

bool InstallOnWindows(std::string* why) {
    // A failure leaves the present sink as it was.
    if (!Install(why)) return false;
    SetPresentSink([](HWND window, const std::uint32_t* argb, UINT width, UINT height) {
        windowBackend().presentImage(window, argb, static_cast<int>(width), static_cast<int>(height));
    });
    return true;
}

bool HasS3tc() { return backend().renderer && backend().renderer->s3tc(); }

std::size_t LiveFenceCount() { return backend().renderer ? backend().renderer->fenceCount() : 0; }

// Empty while nothing is installed.
std::string RendererName() { return backend().name; }

// Links a pair of complete GLSL sources into a throwaway program and reports its active uniforms,
// leaving the renderer's program cache alone. Both uniforms and log may be null. Compile errors go
// only to the error stream; log then just points there.
bool LinkProgramUniforms(const std::string& vertex, const std::string& fragment, std::vector<std::string>* uniforms,
                         std::string* log) {
    if (!Installed()) {
        if (log) *log = "no OpenGL context";
        return false;
    }
    const GLuint vs = compile(GL_VERTEX_SHADER, vertex);
    const GLuint fs = compile(GL_FRAGMENT_SHADER, fragment);
    bool linked = false;
    if (vs && fs) {
        const GLuint program = glCreateProgram();
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        glLinkProgram(program);
        GLint ok = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
        linked = ok != 0;
        if (!linked && log) {
            char text[2048] = {};
            glGetProgramInfoLog(program, sizeof text, nullptr, text);
            *log = text;
        }
        GLint count = 0;
        // Counts only uniforms that the linked program really uses, so one that is declared but
        // never read may be missing from the list.
        glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
        for (GLint i = 0; linked && uniforms && i < count; ++i) {
            char name[256] = {};
            GLint size = 0;
            GLenum type = 0;
            glGetActiveUniform(program, static_cast<GLuint>(i), sizeof name, nullptr, &size, &type, name);
            std::string n = name;
            // GL reports an array by its first element, so c[0] is shortened to c, the name used
            // in the declaration.
            if (const std::size_t bracket = n.find('['); bracket != std::string::npos) n.resize(bracket);
            // Names are appended; whatever the caller's vector already held stays in it.
            uniforms->push_back(n);
        }
        glDeleteProgram(program);
    } else if (log) {
        *log = "a stage does not compile (see the error stream)";
    }
    // Reached on every path after compiling, so a stage that compiled is freed even when the other
    // did not.
    if (vs) glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    return linked;
}

}  // namespace platform::d3d9gl
