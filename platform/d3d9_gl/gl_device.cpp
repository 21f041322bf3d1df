#include "platform/d3d9_gl/gl_device.h"

#include "platform/d3d9/d3d9_renderer.h"
#include "platform/d3d9/d3dx_image.h"
#include "platform/d3d9/dxt_decode.h"

#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace platform::d3d9gl {

namespace gl_device_detail {

struct Context {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
};

bool openContext(Context* c, std::string* why) {
    const auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) {
        *why = "EGL has no eglGetPlatformDisplayEXT";
        return false;
    }
    c->display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    // Initialising an initialised display does nothing more.
    if (c->display == EGL_NO_DISPLAY || !eglInitialize(c->display, &major, &minor)) {
        *why = "no surfaceless EGL display";
        c->display = EGL_NO_DISPLAY;
        return false;
    }
    if (!eglBindAPI(EGL_OPENGL_API)) {
        *why = "EGL offers no desktop OpenGL";
        return false;
    }
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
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
    if (c->display == EGL_NO_DISPLAY) return;
    eglMakeCurrent(c->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (c->context != EGL_NO_CONTEXT) eglDestroyContext(c->display, c->context);
    c->context = EGL_NO_CONTEXT;
}

// ---- fixed-function programs ----------------------------------------------------

struct StageOps {
    DWORD colorOp, colorArg1, colorArg2, alphaOp, alphaArg1, alphaArg2;
};

// What a generated program depends on.
struct ProgramKey {
    bool rhw = false, diffuse = false;
    UINT texCoords = 0;
    StageOps stage[2]{};
    DWORD alphaFunc = 0;  // 0: no alpha test
    bool pointSize = false;    // a size per vertex
    bool pointScale = false;   // sizes scaled by eye distance
    bool pointSprite = false;  // points textured across their square
    bool operator<(const ProgramKey& o) const { return std::memcmp(this, &o, sizeof *this) < 0; }
};

std::string argument(DWORD arg, int stage) {
    switch (arg & 0xF) {
        case 0: return "v_diffuse";                                   // D3DTA_DIFFUSE
        case 1: return stage == 0 ? "v_diffuse" : "cur";              // D3DTA_CURRENT
        case 2: return "t" + std::to_string(stage);                   // D3DTA_TEXTURE
        case 3: return "u_tfactor";                                   // D3DTA_TFACTOR
        default: return "vec4(1.0)";
    }
}

std::string operation(DWORD op, const std::string& a1, const std::string& a2) {
    switch (op) {
        case 2: return a1;                                            // SELECTARG1
        case 3: return a2;                                            // SELECTARG2
        case 4: return "(" + a1 + " * " + a2 + ")";                   // MODULATE
        case 5: return "clamp(" + a1 + " * " + a2 + " * 2.0, 0.0, 1.0)";  // MODULATE2X
        case 6: return "clamp(" + a1 + " * " + a2 + " * 4.0, 0.0, 1.0)";  // MODULATE4X
        case 7: return "clamp(" + a1 + " + " + a2 + ", 0.0, 1.0)";       // ADD
        default: return a1;
    }
}

std::string vertexSource(const ProgramKey& k) {
    std::string s = "#version 330 core\n";
    s += "layout(location = 0) in vec4 a_pos;\nlayout(location = 1) in vec4 a_diffuse;\n";
    s += "layout(location = 2) in vec2 a_tex0;\nlayout(location = 3) in vec2 a_tex1;\n";
    s += "layout(location = 4) in float a_psize;\n";
    s += "uniform mat4 u_wvp;\nuniform mat4 u_wv;\nuniform vec4 u_vp;\nuniform float u_pointSize;\n";
    s += "uniform vec3 u_pointScale;\nuniform vec2 u_pointLimits;\n";
    s += "out vec4 v_diffuse;\nout vec2 v_tex0;\nout vec2 v_tex1;\n";
    s += "void main() {\n";
    if (k.rhw) {
        // Screen positions in pixels, 1 / w in the fourth value.
        s += "  float w = a_pos.w != 0.0 ? 1.0 / a_pos.w : 1.0;\n"
             "  vec4 p = vec4((a_pos.x - u_vp.x) * 2.0 / u_vp.z - 1.0, 1.0 - (a_pos.y - u_vp.y) * 2.0 / u_vp.w, "
             "a_pos.z, 1.0) * w;\n";
    } else {
        s += "  vec4 p = u_wvp * vec4(a_pos.xyz, 1.0);\n";
    }
    // Rows are stored from the top: y is mirrored; pixel centres sit on
    // integers (half a pixel); depth 0 … 1 becomes -1 … 1.
    s += "  gl_Position = vec4(p.x + p.w / u_vp.z, -p.y + p.w / u_vp.w, 2.0 * p.z - p.w, p.w);\n";
    s += k.pointSize ? "  float size = a_psize;\n" : "  float size = u_pointSize;\n";
    if (k.pointScale && !k.rhw)
        // Scaled by the distance from the eye: the view height times
        // sqrt(1 / (A + B d + C d^2)).
        s += "  float d = length((u_wv * vec4(a_pos.xyz, 1.0)).xyz);\n"
             "  size = u_vp.w * size * sqrt(1.0 / (u_pointScale.x + u_pointScale.y * d + u_pointScale.z * d * d));\n";
    s += "  gl_PointSize = clamp(size, u_pointLimits.x, u_pointLimits.y);\n";
    s += k.diffuse ? "  v_diffuse = a_diffuse.zyxw;\n" : "  v_diffuse = vec4(1.0);\n";
    s += k.texCoords > 0 ? "  v_tex0 = a_tex0;\n" : "  v_tex0 = vec2(0.0);\n";
    s += k.texCoords > 1 ? "  v_tex1 = a_tex1;\n" : "  v_tex1 = v_tex0;\n";
    s += "}\n";
    return s;
}

std::string fragmentSource(const ProgramKey& k) {
    std::string s = "#version 330 core\n";
    s += "in vec4 v_diffuse;\nin vec2 v_tex0;\nin vec2 v_tex1;\n";
    s += "uniform sampler2D u_tex0;\nuniform sampler2D u_tex1;\nuniform bool u_has0;\nuniform bool u_has1;\n";
    s += "uniform vec4 u_tfactor;\nuniform float u_alphaRef;\nout vec4 o_colour;\n";
    s += "void main() {\n";
    s += std::string("  vec4 t0 = u_has0 ? texture(u_tex0, ") + (k.pointSprite ? "gl_PointCoord" : "v_tex0") +
         ") : vec4(1.0);\n";
    s += "  vec4 t1 = u_has1 ? texture(u_tex1, v_tex1) : vec4(1.0);\n";
    s += "  vec4 cur = v_diffuse;\n";
    for (int i = 0; i < 2; ++i) {
        const StageOps& st = k.stage[i];
        if (st.colorOp <= 1) break;  // DISABLE ends the cascade
        s += "  {\n    vec4 c = " + operation(st.colorOp, argument(st.colorArg1, i), argument(st.colorArg2, i)) +
             ";\n";
        const std::string a = st.alphaOp <= 1 ? "cur"
                                               : operation(st.alphaOp, argument(st.alphaArg1, i),
                                                           argument(st.alphaArg2, i));
        s += "    vec4 a = " + a + ";\n    cur = vec4(c.rgb, a.a);\n  }\n";
    }
    if (k.alphaFunc != 0 && k.alphaFunc != 8) {
        static const char* const kCompare[] = {"", "false", "<", "==", "<=", ">", "!=", ">="};
        s += "  float a8 = floor(cur.a * 255.0 + 0.5);\n";
        if (k.alphaFunc == 1)
            s += "  discard;\n";
        else
            s += std::string("  if (!(a8 ") + kCompare[k.alphaFunc] + " u_alphaRef)) discard;\n";
    }
    s += "  o_colour = cur;\n}\n";
    return s;
}

GLuint compile(GLenum kind, const std::string& source) {
    const GLuint shader = glCreateShader(kind);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        std::fprintf(stderr, "d3d9gl: shader does not compile: %s\n%s", log, source.c_str());
    }
    return shader;
}

// ---- the renderer ---------------------------------------------------------------

struct GlTexture {
    GLuint name = 0;
    std::vector<std::uint64_t> generations;
};

struct GlTarget {
    GLuint name = 0;
    std::uint64_t generation = ~0ull;
};

class GlRenderer final : public D3D9Renderer {
public:
    GlRenderer() {
        const char* extensions = nullptr;
        GLint count = 0;
        glGetIntegerv(GL_NUM_EXTENSIONS, &count);
        for (GLint i = 0; i < count; ++i) {
            extensions = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
            if (extensions && std::strcmp(extensions, "GL_EXT_texture_compression_s3tc") == 0) s3tc_ = true;
        }
        glGenVertexArrays(1, &vao_);
        glGenBuffers(1, &vbo_);
        glGenBuffers(1, &ibo_);
        glGenFramebuffers(1, &fbo_);
    }
    ~GlRenderer() override {
        for (auto& [key, program] : programs_) glDeleteProgram(program);
        for (auto& [uid, t] : textures_) glDeleteTextures(1, &t.name);
        for (auto& [uid, t] : targets_) glDeleteTextures(1, &t.name);
        glDeleteFramebuffers(1, &fbo_);
        glDeleteBuffers(1, &vbo_);
        glDeleteBuffers(1, &ibo_);
        glDeleteVertexArrays(1, &vao_);
    }

    bool s3tc() const { return s3tc_; }
    bool forceDecode = false;

    bool draw(const RendererDraw& d) override {
        if (d.target.format != D3DFMT_A8R8G8B8 && d.target.format != D3DFMT_X8R8G8B8) return false;
        const bool depth = d.depth.uid != 0 && (d.depth.format == D3DFMT_D24S8 || d.depth.format == D3DFMT_D24X8);
        if (!bindTarget(d.target, depth ? &d.depth : nullptr)) return false;
        const DWORD* rs = d.renderStates;

        ProgramKey key;
        key.rhw = (d.fvf & 0xE) == D3DFVF_XYZRHW;
        key.diffuse = (d.fvf & D3DFVF_DIFFUSE) != 0;
        key.texCoords = (d.fvf >> D3DFVF_TEXCOUNT_SHIFT) & 0xF;
        for (int i = 0; i < 2; ++i) {
            const DWORD* t = d.stageStates[i];
            key.stage[i] = StageOps{t[D3DTSS_COLOROP], t[D3DTSS_COLORARG1], t[D3DTSS_COLORARG2],
                                    t[D3DTSS_ALPHAOP], t[D3DTSS_ALPHAARG1], t[D3DTSS_ALPHAARG2]};
        }
        if (rs[D3DRS_ALPHATESTENABLE]) key.alphaFunc = rs[D3DRS_ALPHAFUNC];
        if (d.type == D3DPT_POINTLIST) {
            key.pointSize = (d.fvf & D3DFVF_PSIZE) != 0;
            key.pointScale = rs[D3DRS_POINTSCALEENABLE] != 0;
            key.pointSprite = rs[D3DRS_POINTSPRITEENABLE] != 0;
        }
        const GLuint program = programFor(key);
        glUseProgram(program);

        float wvp[16], wv[16];
        multiply3(d.world, d.view, d.projection, wvp);
        D3DMATRIX identity{};
        for (int i = 0; i < 4; ++i) identity.m[i][i] = 1.0f;
        multiply3(d.world, d.view, identity, wv);
        glUniformMatrix4fv(glGetUniformLocation(program, "u_wvp"), 1, GL_FALSE, wvp);
        glUniformMatrix4fv(glGetUniformLocation(program, "u_wv"), 1, GL_FALSE, wv);
        glUniform3f(glGetUniformLocation(program, "u_pointScale"), stateFloat(rs[D3DRS_POINTSCALE_A]),
                    stateFloat(rs[D3DRS_POINTSCALE_B]), stateFloat(rs[D3DRS_POINTSCALE_C]));
        glUniform2f(glGetUniformLocation(program, "u_pointLimits"), stateFloat(rs[D3DRS_POINTSIZE_MIN]),
                    stateFloat(rs[D3DRS_POINTSIZE_MAX]));
        glUniform4f(glGetUniformLocation(program, "u_vp"), static_cast<float>(d.viewport.X),
                    static_cast<float>(d.viewport.Y), static_cast<float>(d.viewport.Width),
                    static_cast<float>(d.viewport.Height));
        float pointSize = 1.0f;
        std::memcpy(&pointSize, &rs[D3DRS_POINTSIZE], sizeof pointSize);
        glUniform1f(glGetUniformLocation(program, "u_pointSize"), pointSize > 0 ? pointSize : 1.0f);
        const DWORD tf = rs[D3DRS_TEXTUREFACTOR];
        glUniform4f(glGetUniformLocation(program, "u_tfactor"), ((tf >> 16) & 255) / 255.0f,
                    ((tf >> 8) & 255) / 255.0f, (tf & 255) / 255.0f, (tf >> 24) / 255.0f);
        glUniform1f(glGetUniformLocation(program, "u_alphaRef"), static_cast<float>(rs[D3DRS_ALPHAREF] & 255));
        for (int i = 0; i < 2; ++i) {
            const bool has = bindTexture(i, d.textures[i], d.samplerStates[i]);
            const std::string n = std::to_string(i);
            glUniform1i(glGetUniformLocation(program, ("u_tex" + n).c_str()), i);
            glUniform1i(glGetUniformLocation(program, ("u_has" + n).c_str()), has ? 1 : 0);
        }
        applyStates(d, depth);
        const bool drawn = submit(d);
        readBack(d.target, depth ? &d.depth : nullptr);
        return drawn;
    }

private:
    static float stateFloat(DWORD bits) {
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }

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

    GLuint programFor(const ProgramKey& key) {
        auto found = programs_.find(key);
        if (found != programs_.end()) return found->second;
        const GLuint vs = compile(GL_VERTEX_SHADER, vertexSource(key));
        const GLuint fs = compile(GL_FRAGMENT_SHADER, fragmentSource(key));
        const GLuint program = glCreateProgram();
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        glLinkProgram(program);
        glDeleteShader(vs);
        glDeleteShader(fs);
        programs_.emplace(key, program);
        return program;
    }

    bool bindTarget(const RendererImage& colour, const RendererImage* depth) {
        GlTarget& c = targets_[colour.uid];
        if (!c.name) {
            glGenTextures(1, &c.name);
            glBindTexture(GL_TEXTURE_2D, c.name);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(colour.width),
                         static_cast<GLsizei>(colour.height), 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
        }
        if (c.generation != *colour.generation) {
            glBindTexture(GL_TEXTURE_2D, c.name);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(colour.pitch / 4));
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(colour.width),
                            static_cast<GLsizei>(colour.height), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, colour.bytes);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            c.generation = *colour.generation;
        }
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, c.name, 0);
        GLuint depthName = 0;
        if (depth) {
            GlTarget& z = targets_[depth->uid];
            if (!z.name) {
                glGenTextures(1, &z.name);
                glBindTexture(GL_TEXTURE_2D, z.name);
                glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH24_STENCIL8, static_cast<GLsizei>(depth->width),
                             static_cast<GLsizei>(depth->height), 0, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, nullptr);
            }
            if (z.generation != *depth->generation) {
                glBindTexture(GL_TEXTURE_2D, z.name);
                glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(depth->width),
                                static_cast<GLsizei>(depth->height), GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8,
                                depth->bytes);
                z.generation = *depth->generation;
            }
            depthName = z.name;
        }
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, depthName, 0);
        return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }

    void readBack(const RendererImage& colour, const RendererImage* depth) {
        glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(colour.pitch / 4));
        glReadPixels(0, 0, static_cast<GLsizei>(colour.width), static_cast<GLsizei>(colour.height), GL_BGRA,
                     GL_UNSIGNED_INT_8_8_8_8_REV, colour.bytes);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        targets_[colour.uid].generation = ++*colour.generation;
        if (depth) {
            glReadPixels(0, 0, static_cast<GLsizei>(depth->width), static_cast<GLsizei>(depth->height),
                         GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, depth->bytes);
            targets_[depth->uid].generation = ++*depth->generation;
        }
    }

    // Uploads the texture's levels that changed; false without a texture.
    bool bindTexture(int stage, const RendererTexture& t, const DWORD* sampler) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(stage));
        if (t.levels == 0) {
            glBindTexture(GL_TEXTURE_2D, 0);
            return false;
        }
        GlTexture& g = textures_[t.level[0].uid];
        if (!g.name) glGenTextures(1, &g.name);
        glBindTexture(GL_TEXTURE_2D, g.name);
        g.generations.resize(t.levels, ~0ull);
        for (UINT i = 0; i < t.levels; ++i) {
            const RendererImage& img = t.level[i];
            if (g.generations[i] == *img.generation) continue;
            upload(img, static_cast<GLint>(i));
            g.generations[i] = *img.generation;
        }
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(t.levels) - 1);
        const GLint swizzleAlpha = t.level[0].format == D3DFMT_X8R8G8B8 ? GL_ONE : GL_ALPHA;
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, swizzleAlpha);
        static const GLint kAddress[] = {GL_REPEAT, GL_REPEAT, GL_MIRRORED_REPEAT, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_BORDER,
                                         GL_MIRROR_CLAMP_TO_EDGE};
        const auto address = [&](DWORD v) { return v < 6 ? kAddress[v] : GL_REPEAT; };
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, address(sampler[D3DSAMP_ADDRESSU]));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, address(sampler[D3DSAMP_ADDRESSV]));
        const bool magLinear = sampler[D3DSAMP_MAGFILTER] >= D3DTEXF_LINEAR;
        const bool minLinear = sampler[D3DSAMP_MINFILTER] >= D3DTEXF_LINEAR;
        const DWORD mip = t.levels > 1 ? sampler[D3DSAMP_MIPFILTER] : D3DTEXF_NONE;
        GLint minFilter = minLinear ? GL_LINEAR : GL_NEAREST;
        if (mip == D3DTEXF_POINT) minFilter = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
        if (mip >= D3DTEXF_LINEAR) minFilter = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minFilter);
        return true;
    }

    void upload(const RendererImage& img, GLint level) {
        const auto w = static_cast<GLsizei>(img.width), h = static_cast<GLsizei>(img.height);
        GLenum compressed = 0;
        switch (img.format) {
            // DXT1 as the RGBA format: D3D's 1-bit alpha texels stay transparent.
            case D3DFMT_DXT1: compressed = GL_COMPRESSED_RGBA_S3TC_DXT1_EXT; break;
            case D3DFMT_DXT2: case D3DFMT_DXT3: compressed = GL_COMPRESSED_RGBA_S3TC_DXT3_EXT; break;
            case D3DFMT_DXT4: case D3DFMT_DXT5: compressed = GL_COMPRESSED_RGBA_S3TC_DXT5_EXT; break;
            default: break;
        }
        if (compressed && s3tc_ && !forceDecode) {
            glCompressedTexImage2D(GL_TEXTURE_2D, level, compressed, w, h, 0,
                                   static_cast<GLsizei>(img.pitch * ((img.height + 3) / 4)), img.bytes);
            return;
        }
        if (img.format == D3DFMT_A8R8G8B8 || img.format == D3DFMT_X8R8G8B8) {
            glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(img.pitch / 4));
            glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, img.bytes);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            return;
        }
        // Every other format through the one texel reader (DXT decoded).
        std::vector<std::uint32_t> argb(static_cast<std::size_t>(img.width) * img.height);
        D3DXReadTexels(img.bytes, img.format, img.pitch, img.width, img.height, argb.data());
        glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, argb.data());
    }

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

    static GLenum compare(DWORD f) {
        switch (f) {
            case 1: return GL_NEVER;
            case 2: return GL_LESS;
            case 3: return GL_EQUAL;
            case 5: return GL_GREATER;
            case 6: return GL_NOTEQUAL;
            case 7: return GL_GEQUAL;
            case 8: return GL_ALWAYS;
            default: return GL_LEQUAL;
        }
    }

    void applyStates(const RendererDraw& d, bool depth) {
        const DWORD* rs = d.renderStates;
        glViewport(static_cast<GLint>(d.viewport.X), static_cast<GLint>(d.viewport.Y),
                   static_cast<GLsizei>(d.viewport.Width), static_cast<GLsizei>(d.viewport.Height));
        if (rs[D3DRS_SCISSORTESTENABLE]) {
            glEnable(GL_SCISSOR_TEST);
            glScissor(d.scissor.left, d.scissor.top, d.scissor.right - d.scissor.left,
                      d.scissor.bottom - d.scissor.top);
        } else {
            glDisable(GL_SCISSOR_TEST);
        }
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
            glCullFace(GL_BACK);
            glFrontFace(rs[D3DRS_CULLMODE] == 3 ? GL_CCW : GL_CW);
        } else {
            glDisable(GL_CULL_FACE);
        }
        if (rs[D3DRS_ALPHABLENDENABLE]) {
            glEnable(GL_BLEND);
            if (rs[D3DRS_SEPARATEALPHABLENDENABLE])
                glBlendFuncSeparate(blendFactor(rs[D3DRS_SRCBLEND]), blendFactor(rs[D3DRS_DESTBLEND]),
                                    blendFactor(rs[D3DRS_SRCBLENDALPHA]), blendFactor(rs[D3DRS_DESTBLENDALPHA]));
            else
                glBlendFunc(blendFactor(rs[D3DRS_SRCBLEND]), blendFactor(rs[D3DRS_DESTBLEND]));
            static const GLenum kOps[] = {GL_FUNC_ADD, GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN,
                                          GL_MAX};
            glBlendEquation(rs[D3DRS_BLENDOP] < 6 ? kOps[rs[D3DRS_BLENDOP]] : GL_FUNC_ADD);
            const DWORD bf = rs[D3DRS_BLENDFACTOR];
            glBlendColor(((bf >> 16) & 255) / 255.0f, ((bf >> 8) & 255) / 255.0f, (bf & 255) / 255.0f,
                         (bf >> 24) / 255.0f);
        } else {
            glDisable(GL_BLEND);
        }
        const DWORD mask = rs[D3DRS_COLORWRITEENABLE];
        glColorMask((mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0);
        glEnable(GL_PROGRAM_POINT_SIZE);
        // Sprite coordinates start at the top row, as D3D's do.
        glPointParameteri(GL_POINT_SPRITE_COORD_ORIGIN, GL_LOWER_LEFT);
    }

    bool submit(const RendererDraw& d) {
        GLenum mode;
        GLsizei count;
        const auto n = static_cast<GLsizei>(d.primitiveCount);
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
        glBindBuffer(GL_ARRAY_BUFFER, vbo_);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(d.vertexCount) * d.stride, d.vertices,
                     GL_STREAM_DRAW);
        const auto stride = static_cast<GLsizei>(d.stride);
        std::size_t offset = 0;
        const bool rhw = (d.fvf & 0xE) == D3DFVF_XYZRHW;
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, rhw ? 4 : 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offset));
        offset += rhw ? 16 : 12;
        if (d.fvf & D3DFVF_NORMAL) offset += 12;
        if (d.fvf & D3DFVF_PSIZE) {
            glEnableVertexAttribArray(4);
            glVertexAttribPointer(4, 1, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offset));
            offset += 4;
        } else {
            glDisableVertexAttribArray(4);
        }
        if (d.fvf & D3DFVF_DIFFUSE) {
            glEnableVertexAttribArray(1);
            glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, reinterpret_cast<void*>(offset));
            offset += 4;
        } else {
            glDisableVertexAttribArray(1);
        }
        if (d.fvf & D3DFVF_SPECULAR) offset += 4;
        const UINT texCount = (d.fvf >> D3DFVF_TEXCOUNT_SHIFT) & 0xF;
        for (GLuint i = 0; i < 2; ++i) {
            if (i < texCount) {
                glEnableVertexAttribArray(2 + i);
                glVertexAttribPointer(2 + i, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offset));
                offset += 8;
            } else {
                glDisableVertexAttribArray(2 + i);
            }
        }
        if (d.indices) {
            const std::size_t indexBytes = d.indices32 ? 4 : 2;
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo_);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(count * indexBytes), d.indices,
                         GL_STREAM_DRAW);
            glDrawElementsBaseVertex(mode, count, d.indices32 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT, nullptr,
                                     d.baseVertex);
        } else {
            glDrawArrays(mode, 0, count);
        }
        return glGetError() == GL_NO_ERROR;
    }

    bool s3tc_ = false;
    GLuint vao_ = 0, vbo_ = 0, ibo_ = 0, fbo_ = 0;
    std::map<ProgramKey, GLuint> programs_;
    std::map<std::uint64_t, GlTexture> textures_;
    std::map<std::uint64_t, GlTarget> targets_;
};

struct Backend {
    Context context;
    std::unique_ptr<GlRenderer> renderer;
    std::string name;
};

Backend& backend() {
    static Backend b;
    return b;
}

}  // namespace gl_device_detail

using namespace gl_device_detail;

bool Install(std::string* why) {
    std::string reason;
    if (Installed()) return true;
    Backend& b = backend();
    if (!openContext(&b.context, &reason)) {
        closeContext(&b.context);
        b.context.display = EGL_NO_DISPLAY;
        if (why) *why = reason;
        return false;
    }
    b.name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    b.renderer = std::make_unique<GlRenderer>();
    SetD3D9Renderer(b.renderer.get());
    return true;
}

void Uninstall() {
    Backend& b = backend();
    if (!b.renderer) return;
    SetD3D9Renderer(nullptr);
    b.renderer.reset();
    closeContext(&b.context);
    b.name.clear();
}

bool Installed() { return backend().renderer != nullptr; }

void SetForceDxtDecode(bool on) {
    if (backend().renderer) backend().renderer->forceDecode = on;
}

bool HasS3tc() { return backend().renderer && backend().renderer->s3tc(); }

std::string RendererName() { return backend().name; }

}  // namespace platform::d3d9gl
