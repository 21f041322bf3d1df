// The hw3d manager: the base engine's render layer reaches the one Direct3D 9
// device through it. In the game the 3D layer creates the device and binds
// the manager to it (Manager::init_d3d9); the manager then answers the
// engine's device query, the "customvmode" command and the layer's free
// functions, and tears down in a fixed order with leak reports. Bound there
// it has no immediate objects: its sprites and text draw nothing (said once).
//
// Other names: the input and window layers call Manager::getWidth/getHeight
// "getRenderTargetWidth/Height", Manager::drawSprite "drawQuad2D" (with the
// texture rectangle as corners u0, v0, u1, v1), Manager::getRenderTarget
// "getCurrentRenderTarget", RenderTarget::select(0, true) the target's
// "preparation (0, 1)", and the Manager's white texture and default clear
// colour those of "ManagerImpWinDx9".
#pragma once

#include "engine/fileadv/import.h"
#include "engine/hw3d/debug_primitives.h"
#include "engine/hw3d/dynamic_stream.h"
#include "engine/hw3d/frame_meter.h"
#include "engine/hw3d/material.h"
#include "engine/hw3d/mesh_draw.h"
#include "engine/hw3d/render_target.h"
#include "engine/hw3d/shader_library.h"
#include "engine/hw3d/sprite.h"
#include "engine/hw3d/texture.h"
#include "engine/hw3d/vertex_declaration.h"
#include "engine/hw3d/video_mode.h"
#include "engine/zv/application.h"
#include "engine/zv/arg_list.h"
#include "engine/zv/events.h"

#include "platform/d3d9/d3d9.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace hw3d2 {
class ShadersManagerD3D9;
}  // namespace hw3d2

namespace hw3d {

class Font;
class ImportAtlas;
class IndexBuffer;
class IRender;
class StaticVertexBuffer;
class MeshBufferDx;
class PosteffectBloomDx;
class PosteffectMonochromeDx;
class VertexBufferDx;
class VertexDeclaration;
class VertexDeclarationD3D9;

class ManagerImp;

// The manager's initialisation record: the mode (size, formats, refresh rate,
// adapter, multisampling, full screen, off-screen rendering) and the font
// vertex capacity. A manager bound to the 3D layer's device keeps the
// defaults (0 x 0).
struct initHw3dParam : VideoMode {
    std::uint32_t numFontChars = 4096;
};

// The free functions of the layer, over the one manager.
class Manager {
public:
    // Creates the manager and binds it to the 3D layer's Direct3D object and
    // device (a null device included); a manager already there is bound
    // again ("Manager already initialized"). True unless the manager could
    // not be made.
    static bool init_d3d9(platform::IDirect3D9* d3d, platform::IDirect3DDevice9* device);
    // The least stand-alone start: a manager without a device that keeps the
    // given target size and a white texture. False when one runs.
    static bool init(std::uint16_t width, std::uint16_t height);
    static bool isInitialized();
    // Shuts the manager down: deletes render buffers left over (with a
    // warning), releases what it made and the device reference of its
    // shader-constant cache, and deletes it.
    static void term();
    // Reports the render objects still alive and deletes them.
    static void term_d3d9();
    static ManagerImp* instance();

    // The size of the manager's own record; 0 without a manager.
    static std::uint16_t getWidth();
    static std::uint16_t getHeight();
    // Draws a sprite (texture rectangle as u, v and extents du, dv) through
    // the manager's drawSprite; nothing without a manager, and nothing but a
    // notice (once) on a manager without immediate objects.
    static void drawSprite(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                           const Texture* texture, std::uint32_t colour, std::uint32_t alpha, float u, float v,
                           float du, float dv);
    // The render target of the current frame; null without a manager.
    static RenderTargetDx* getRenderTarget();
    // The bloom post effect; null without a manager or off-screen rendering.
    static PosteffectBloomDx* getPosteffectBloom();
    // The plain white texture; null without a manager, and on a manager bound
    // to the 3D layer's device (which never builds its own objects).
    static const TextureDx* getWhiteTexture();
    // The colour render targets are cleared with unless told otherwise.
    static std::uint32_t getDefaultClearColor() { return 0xFFFFFFFFu; }
};

// The manager's base: its record, the fog settings, the flags, the
// importers and the shader-constant cache.
class ManagerImp {
public:
    ManagerImp();
    virtual ~ManagerImp();
    ManagerImp(const ManagerImp&) = delete;
    ManagerImp& operator=(const ManagerImp&) = delete;

    virtual bool returnFalse() { return false; }
    // Stores the pointers and hands the device to the shader-constant cache.
    virtual bool bindDevice(platform::IDirect3D9* d3d, platform::IDirect3DDevice9* device) = 0;
    virtual bool setDevice(platform::IDirect3D9* d3d, platform::IDirect3DDevice9* device) = 0;
    virtual void shutdown() {}
    virtual void releaseRender() {}
    virtual RenderTargetDx* getRenderTarget() = 0;
    virtual PosteffectBloomDx* getPosteffectBloom() { return nullptr; }
    // Nine fields: average and longest frame interval (ms, as floats),
    // primitives of the previous frame in total, by meshes and after the
    // standard 3D preparation, live textures and their bytes, textures bound
    // in this frame and their bytes.
    struct Statistics {
        float averageFrameMs = 0;
        float longestFrameMs = 0;
        std::uint32_t primitives = 0;
        std::uint32_t meshPrimitives = 0;
        std::uint32_t standard3DPrimitives = 0;
        std::uint32_t textures = 0;
        std::uint32_t textureBytes = 0;
        std::uint32_t boundTextures = 0;
        std::uint32_t boundTextureBytes = 0;
    };
    // Nine 32-bit fields, as the statistics overlay reads them.
    static_assert(sizeof(Statistics) == 36);
    // The base answers an all-zero record.
    virtual Statistics getStatistics() const { return {}; }

    initHw3dParam& param() { return param_; }
    const TextureDx* whiteTexture() const { return white_.get(); }
    // The white texture: 4 x 4 opaque white texels on a device ("can't init
    // white texture" when that fails: none then).
    void makeWhiteTexture();
    void releaseWhiteTexture();

    // A new texture from an image held in memory; null when it does not
    // decode.
    std::unique_ptr<TextureDx> createTexture(const void* data, std::uint32_t size);
    // The texture of the 96-byte block at `record`'s position (the stream
    // moves past it) with the image of `image`; null only when the record
    // has no block there.
    std::unique_ptr<TextureDx> createTextureInplace(zv::StreamReadMemory& record, zv::StreamReadMemory& image);

    // The importer of "texture" records (version 0x20000). The texture a
    // record's first word stands for is kept in a side table keyed by the
    // word's address, since the record's 4-byte slot cannot hold a pointer.
    class ImportTexture : public fileadv::IImport {
    public:
        ImportTexture();
        ~ImportTexture() override;
        bool onImportRecord(zv::StreamReadMemory& record, zv::StreamReadMemory& image) override;
        std::uint32_t version() const override { return 0x20000; }
        void onRelease(zv::StreamReadMemory& record) override;
        TextureDx* textureAt(const void* word) const;

    private:
        std::unordered_map<const void*, std::unique_ptr<TextureDx>> textures_;
    };
    ImportTexture& textureImporter() { return *importTexture_; }

    // The importer of "font" records (version 0x10006): a block offset and
    // the font's name, the block then built by Font::importInPlace. Page
    // references are texture GUIDs of the reader given by setReader, else of
    // the reader handing the record (none resolve without either). Fonts are
    // kept by the record word's address.
    class ImportFont : public fileadv::IImport {
    public:
        ImportFont();
        ~ImportFont() override;
        bool onImportRecord(zv::StreamReadMemory& record, zv::StreamReadMemory& second) override;
        std::uint32_t version() const override { return 0x10006; }
        void onRelease(zv::StreamReadMemory& record) override;
        Font* fontAt(const void* word) const;
        void setReader(const fileadv::BinReader* reader) { reader_ = reader; }

    private:
        const fileadv::BinReader* reader_ = nullptr;
        std::unordered_map<const void*, std::unique_ptr<Font>> fonts_;
    };
    ImportFont& fontImporter() { return *importFont_; }
    ImportAtlas& atlasImporter() { return *importAtlas_; }
    hw3d2::ShadersManagerD3D9* shaderCache() const { return shaders_.get(); }

    std::uint8_t state = 0;
    std::uint32_t flags = 0;

protected:
    initHw3dParam param_;
    std::unique_ptr<hw3d2::ShadersManagerD3D9> shaders_;

private:
    std::unique_ptr<TextureDx> white_;
    std::unique_ptr<ImportTexture> importTexture_;
    std::unique_ptr<ImportFont> importFont_;
    std::unique_ptr<ImportAtlas> importAtlas_;
};

// The Direct3D 9 manager. Bound to the 3D layer's device it holds the two
// pointers without references of its own; its shader-constant cache holds
// one device reference, given back by releaseRender.
class ManagerImpWinDx9 : public ManagerImp,
                         private zv::ICommandHandler,
                         private zv::IHW3DDevice,
                         private zv::INewFrame {
public:
    ManagerImpWinDx9();
    ~ManagerImpWinDx9() override;
    // The one manager of this type, or null.
    static ManagerImpWinDx9* instance();
    // The device of the one manager, or null.
    static platform::IDirect3DDevice9* boundDevice();

    bool bindDevice(platform::IDirect3D9* d3d, platform::IDirect3DDevice9* device) override;
    bool setDevice(platform::IDirect3D9* d3d, platform::IDirect3DDevice9* device) override;
    void releaseRender() override;
    // The off-screen target while off-screen rendering is on, except the
    // main target inside a frame whose bloom has already run (or that does
    // not use it); otherwise the main target.
    RenderTargetDx* getRenderTarget() override;
    RenderTargetDx& mainTarget() { return mainTarget_; }
    // The A16B16G16R16F scene target and the bloom that turns it into the
    // main target's picture at endRender; both null without off-screen
    // rendering.
    RenderTargetDx* offscreenTarget() const { return offscreen_.get(); }
    PosteffectBloomDx* getPosteffectBloom() override { return bloom_.get(); }
    // A new monochrome filter of the main target, owned by the caller.
    std::unique_ptr<PosteffectMonochromeDx> createPosteffectMonochrome();
    // A new light context without a light (the argument is not read), owned
    // by the caller.
    std::unique_ptr<ILightHwData> createLightHwData(const void* unused = nullptr);
    const LightRecord& defaultLightRecord() const { return defaultLightRecord_; }
    // New declarations owned by the caller: of a table up to its end record,
    // or empty (elements added later, then created).
    std::unique_ptr<VertexDeclarationD3D9> createVertexDeclaration(const VertexDeclaration::Record* table);
    std::unique_ptr<VertexDeclarationD3D9> createEmptyVertexDeclaration();

    // The stand-alone path: makes the Direct3D object, lists the video modes
    // ("can't enumerate video modes": false, the object released) and reads
    // the adapter's capabilities ...
    bool init();
    // ... then the device (on the window the display layer names) and the
    // built-in objects: standard depth-texture capabilities, quad index
    // buffer, white texture, the main target on the back buffer.
    bool initRender(const initHw3dParam& param);
    // New size, multisampling and window mode, then the reset loop.
    bool resetMode(const initHw3dParam& param);
    // Mends a lost device once it can be reset: true when it works again.
    bool handleDeviceLoss();
    // Saves the main target as TGA.
    bool saveScreenshot(const char16_t* path) { return mainTarget_.saveToFile(path); }
    // New texture targets (a cube of edge `size`); null when they fail.
    std::unique_ptr<RenderTargetDx> createRenderTarget(std::uint32_t width, std::uint32_t height,
                                                       std::uint32_t format, std::uint32_t depthKind);
    std::unique_ptr<RenderTargetDx> createCubeRenderTarget(std::uint32_t size, std::uint32_t format,
                                                           std::uint32_t depthKind);
    // The modes listed by init.
    VideoModeEnumD3D9& getVideoModeEnum() { return videoModes_; }
    const platform::D3DPRESENT_PARAMETERS& presentParameters() const { return present_; }
    // The vertex-shader constant count read by init, and the pixel-shader
    // 2.0 instruction slots read by initRender.
    std::uint32_t vertexShaderConstants() const { return static_cast<std::uint32_t>(vsConstants_.size() / 4); }
    std::uint32_t ps20InstructionSlots() const { return ps20Slots_; }

    platform::IDirect3D9* d3d() const { return d3d_; }
    platform::IDirect3DDevice9* device() const { return device_; }
    // Sets the maximum anisotropy: stored as given without a device, else
    // kept within 1 … the device's maximum; answers what was stored.
    std::int32_t setAnisotropy(std::int32_t value);
    std::int32_t getMaxAnisotropy() const { return deviceMaxAnisotropy_; }
    // The two depth-texture capabilities, set only by the stand-alone start.
    bool supportsDF16() const { return depthTextureDF16_; }
    bool supportsNullTargetD16() const { return nullTargetD16_; }
    std::uint32_t fontVerticesUsed = 0;
    // The font vertex buffer (numFontChars × 4 vertices), made by initRender;
    // null before and on a manager bound to the 3D layer's device.
    StaticVertexBuffer* fontVertexBuffer() const { return fontVertices_.get(); }
    // The plain 2D material (texture times vertex colour).
    MaterialStandart2D& material2D() { return *material2D_; }
    // The frame number (dynamic buffers discard once per frame) and the
    // primitives drawn.
    std::uint32_t frameNumber = 0;
    std::uint32_t primitivesDrawn = 0;
    // The shared index buffer of quad lists: 512 quads, quad q (b = 4q) as
    // (b, b+1, b+2) and (b+2, b+1, b+3). Made at its first use; null
    // without a device.
    IndexBuffer* quadIndexBuffer();
    // Deletes it (the manager's own render buffer, before term looks for
    // buffers left over).
    void releaseQuadIndexBuffer();

    // The standard declarations, made by initRender in this order (null
    // before): position-colour (16 bytes), position-normal-texture (32),
    // position-texture (20), position-colour-texture (24),
    // position-colour-texture2 (32); then the sixteen mesh declarations,
    // index 8u + 4c + 2s + t (second texture set, vertex colour, skinning,
    // tangent frame).
    enum StandardDeclaration {
        DeclPositionColour,
        DeclPositionNormalTexture,
        DeclPositionTexture,
        DeclPositionColourTexture,
        DeclPositionColourTexture2,
        StandardDeclarationCount
    };
    void createStandardDeclarations();
    VertexDeclarationD3D9* standardDeclaration(StandardDeclaration which) const { return standard_[which]; }
    VertexDeclarationD3D9* meshDeclaration(std::uint32_t index) const {
        return index < 16 ? meshDeclarations_[index] : nullptr;
    }
    // The first listed declaration equal to `declaration`, or null.
    VertexDeclarationD3D9* findDeclaration(const VertexDeclaration& declaration) const;
    // Destroys every listed declaration.
    void destroyDeclarations();

    // The shared dynamic vertex buffer (65536 bytes) and the three streams
    // over it: 0 position-colour-texture (sprites, quads, 2D debug lines),
    // 1 position-colour-texture2, 2 position-colour (3D debug lines).
    static constexpr std::uint32_t kDynamicBufferSize = 65536;
    VertexBufferDx* dynamicBuffer() const { return dynamicBuffer_.get(); }
    DynamicStream& dynamicStream(std::uint32_t i) { return dynamicStreams_[i < 3 ? i : 0]; }
    // The render-command subscribers, made by initRender unless flags bit 1
    // (0x2) leaves the frame to the caller.
    static constexpr std::uint32_t kCallerDrivesFrame = 0x2;
    bool hasRenderCommands() const { return !renderCommands_.empty(); }

    // One axis-aligned quad on stream 0 as a triangle strip: top-left (x, y;
    // u, v), bottom-left, top-right, bottom-right, z 0.5, all of `colour`.
    void drawQuad(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::uint32_t colour, float u,
                  float v, float du, float dv);

    // Sprites. Each applies the record's alpha word and depth word D0 first;
    // on a manager without its immediate objects (bound to the 3D layer's
    // device) they draw nothing and say so once.
    // The texture-coordinate form tinted by the record colour through the
    // 2D colour material, white vertices.
    void drawSprite(const SpriteRecord& r);
    // Corners rotated by the angle about the sprite's centre; vertex colour
    // the record's; (0, 0, 1, 1) without a texture.
    void drawSpriteRotated(const SpriteRecord& r);
    // Axis-aligned corners; the texture rectangle rotated about its centre.
    void drawSpriteRotatedUV(const SpriteRecord& r);
    // The texel forms: the source rectangle over the texture's size.
    void drawSpritePixels(const SpritePixelsRecord& r);
    void drawSpritePixelsRotated(const SpritePixelsRecord& r);
    void drawSpritePixelsRotatedUV(const SpritePixelsRecord& r);
    // Readies the unlit 3D material (texture, white diffuse with vertex
    // colour, identity world) after the two words; primitives count on the
    // third counter until the next beginRender. Draws nothing; true when the
    // material has its shaders.
    bool prepareStandard3D(Texture* texture, std::uint32_t alpha, std::uint32_t depth);
    // A depth texture as grey levels between the two depths (A0, D0).
    void drawZTexture(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, Texture* texture, float nearZ,
                      float farZ);
    MaterialShowZTexture& showZTexture() { return *showZTexture_; }

    // Debug geometry: a 3D pass (A2, D1: spheres alone, runs of lines and
    // boxes as one line list on stream 0), then a 2D pass (A2, D0: runs of
    // lines as a line list, runs of rectangles as a quad list, stream 2).
    void drawDebugPrimitives(std::int32_t count, const DebugPrimitive* records);
    // One 2D line (A2, D0) on stream 2; the colour red low … alpha high.
    void drawLine2D(const float* start, const float* end, std::uint32_t colour);
    // The unit sphere scaled and moved: alpha below 255 blends (A2, D2),
    // else A0, D1.
    void drawSphere(const float* centre, float radius, std::uint32_t colour);
    // The unit sphere mesh (320 triangles), made by initRender.
    void createDebugSphere();
    MeshBufferDx* debugSphere() const { return debugSphere_.get(); }
    // Deletes it (its index buffer is a render buffer, like the quad one).
    void releaseDebugSphere();

    // Render-state words: alpha (bits 0–7 ALPHAREF, 8–11 ALPHAFUNC, 12–15
    // SRCBLEND, 16–19 DESTBLEND, 20–23 BLENDOP, 24 ALPHATESTENABLE, 25
    // ALPHABLENDENABLE), depth (bit 0 ZWRITEENABLE, 1–4 ZFUNC) and the two
    // stencil words; with the presets.
    static constexpr std::uint32_t A0 = 0x00165500, A1 = 0x01165580, A2 = 0x03165501, A3 = 0x03125501,
                                   A4 = 0x02162500;
    static constexpr std::uint32_t D0 = 0x10, D1 = 0x09, D2 = 0x08, D3 = 0x06;
    static constexpr std::uint32_t S0 = 0x18FFFF00, S0b = 0x11;
    // Sends only the fields that differ from the word in force (and, for
    // disabled tests or blending, none of that feature's other fields).
    void setAlphaWord(std::uint32_t word);
    void setDepthWord(std::uint32_t word);
    // Send every field and keep the word(s).
    void applyAlphaWord(std::uint32_t word);
    void applyDepthWord(std::uint32_t word);
    void applyStencilWords(std::uint32_t first, std::uint32_t second);
    std::uint32_t alphaWord() const { return alphaWord_; }
    std::uint32_t depthWord() const { return depthWord_; }

    // Binds a texture and its sampler settings, each sent only when it
    // differs from the stage's cache; a texture of one level samples without
    // mip filtering. The texture's last-bound frame becomes this frame.
    void setTexture(std::uint32_t stage, Texture* texture);
    // Binds a vertex buffer at an offset (sent only when either changed);
    // null always unbinds.
    void setStreamSource(std::uint32_t stream, VertexBufferDx* buffer, std::uint32_t offset, std::uint32_t stride);
    // Records a binding made straight on the device.
    void streamBound(std::uint32_t stream, platform::IDirect3DVertexBuffer9* buffer, std::uint32_t offset) {
        if (stream < 16) streams_[stream] = Stream{buffer, offset};
    }
    // Stream 0 with the declaration's stride, then the declaration.
    bool bindVertexStream(VertexBufferDx* buffer, std::uint32_t offset, VertexDeclaration* declaration);
    // Makes the declaration current; null is refused with a message.
    void setVertexDeclaration(VertexDeclaration* declaration);
    // The default device state of every frame start.
    void resetDeviceState();
    void setCullMode(platform::D3DCULL mode);
    platform::D3DCULL getCullMode() const { return cullMode_; }

    // The frame: begin (default state, main target and viewport, scene),
    // end (scene end, counters kept) and present; calls out of that order
    // are reported ("Bad call onRender sequence") and done anyway.
    void beginRender();
    void endRender();
    void present();
    FrameMeter& frameMeter() { return frameMeter_; }

    // Fog settings and their device state.
    void applyFog();
    bool fogEnable = false;
    float fogStart = 0, fogEnd = 0;
    float fogColour[4] = {0, 0, 0, 0};

    // View and projection (the projection's depth remapped from −1…1 to
    // 0…1); their product and the view's inverse.
    void setViewProjection(const float* view, const float* projection);
    const float* view() const { return view_; }
    const float* projection() const { return projection_; }
    const float* viewProjection() const { return viewProjection_; }
    const float* viewInverse() const { return viewInverse_; }

    // Shadow-map settings read by the lit materials.
    void setShadowMap(Texture* shadowMap, const float* matrix);
    void clearShadowMap();
    bool shadowsOn() const { return shadowsOn_; }
    Texture* shadowMap() const { return shadowMap_; }
    const float* shadowMatrix() const { return shadowMatrix_; }
    void setShadowOffsetSuppression(std::uint8_t on) { shadowOffsetSuppression_ = on; }
    void setShadowStrength(float strength) { shadowStrength_ = strength; }
    void setDrawStage(std::int32_t stage) { drawStage_ = stage; }
    std::int32_t getDrawStage() const { return drawStage_; }

    Statistics getStatistics() const override;
    // The per-frame counters (0 ordinary draws, 1 meshes, 2 after the
    // standard 3D preparation, the rest free) and those of the last frame.
    std::uint32_t counters[9] = {};
    std::uint32_t previousCounters[9] = {};
    // The counter that primitive counts go to.
    std::uint32_t* drawCounter = &counters[0];

    // The shader library, loaded by initRender.
    ShaderLibrary& shaderLibrary() { return library_; }
    // The shaders bound now (apply binds only what differs).
    platform::IDirect3DVertexShader9* currentVertexShader = nullptr;
    platform::IDirect3DPixelShader9* currentPixelShader = nullptr;

    // Draws a mesh: lit with a six-direction ambient cube and one additive
    // pass per further light (draw stage 0), or into a shadow map (stages 1
    // and 2); other stages are reported ("Bad getDrawStage()").
    void drawMesh(const MeshNode& node, const NodeSet* nodes, const LightContext* lights, std::uint32_t count);
    // The light of meshes without an ambient light of their own: the light
    // data the built-in objects made, holding the manager's own light record.
    const LightContext& defaultLight() const { return lightHwData_ ? *lightHwData_->context() : ownLightContext_; }
    MaterialLight3D& light3D() { return *light3D_; }
    MaterialAddLight3D& addLight3D() { return *addLight3D_; }
    MaterialShadow3D& shadow3D() { return *shadow3D_; }
    MaterialShowNormals& showNormals() { return *showNormals_; }
    MaterialColorNormal2D& colorNormal2D() { return *colorNormal2D_; }
    MaterialStandart2DPsp& standart2DPsp() { return *standart2DPsp_; }
    MaterialStandart3DPsp& standart3DPsp() { return *standart3DPsp_; }

    // Set while the HDR scene awaits its tone mapping (the bloom clears it).
    bool hdrPending = false;
    // Set between beginRender and endRender.
    bool inFrame = false;
    // The targets selected at the four render-target indices (null: none
    // selected through a target).
    RenderTarget* currentTarget(int index) const {
        return index >= 0 && index < 4 ? currentTargets_[index] : nullptr;
    }
    void setCurrentTarget(int index, RenderTarget* target) {
        if (index >= 0 && index < 4) currentTargets_[index] = target;
    }
    // A target going away leaves the slots it held.
    void forgetTarget(const RenderTarget* target) {
        for (RenderTarget*& t : currentTargets_)
            if (t == target) t = nullptr;
    }

private:
    bool command(const zv::ArgList& args) override;
    void reserved2() override {}
    std::intptr_t onDeviceEvent() override;
    std::intptr_t onDeviceEvent2() override;
    void onNewFrame(std::uint32_t frame) override;

    platform::IDirect3D9* d3d_ = nullptr;
    platform::IDirect3DDevice9* device_ = nullptr;
    platform::D3DCAPS9 caps_{};
    VideoModeEnumD3D9 videoModes_;
    RenderTargetDx mainTarget_;
    std::int32_t anisotropy_ = 1;
    std::int32_t deviceMaxAnisotropy_ = 1;
    bool depthTextureDF16_ = false;
    bool nullTargetD16_ = false;
    IndexBuffer* quadIndices_ = nullptr;
    std::vector<std::unique_ptr<VertexDeclarationD3D9>> declarations_;
    VertexDeclarationD3D9* standard_[StandardDeclarationCount] = {};
    VertexDeclarationD3D9* meshDeclarations_[16] = {};
    std::unique_ptr<VertexBufferDx> dynamicBuffer_;
    DynamicStream dynamicStreams_[3];
    std::vector<std::unique_ptr<IRender>> renderCommands_;
    void createRenderCommands();
    void releaseDynamicStreams();
    bool canDrawImmediate();
    void prepareTexelSprite(const SpritePixelsRecord& r, float rect[4]);
    bool immediateMissingLogged_ = false;
    void drawStrip(const float corners[4][2], const float uv[4][2], std::uint32_t colour);
    void drawRotated(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, const float rect[4],
                     std::uint32_t colour, float angle);
    std::unique_ptr<MeshBufferDx> debugSphere_;
    std::unique_ptr<StaticVertexBuffer> fontVertices_;
    std::unique_ptr<RenderTargetDx> offscreen_;
    std::unique_ptr<PosteffectBloomDx> bloom_;
    RenderTarget* currentTargets_[4] = {};
    ShaderLibrary library_;
    // The standard materials, made in this order and gone in the reverse
    // one, before the library their instances come from.
    std::unique_ptr<MaterialShowNormals> showNormals_ = std::make_unique<MaterialShowNormals>();
    std::unique_ptr<MaterialStandart2D> material2D_ = std::make_unique<MaterialStandart2D>();
    std::unique_ptr<MaterialStandart2DColor> material2DColor_ = std::make_unique<MaterialStandart2DColor>();
    std::unique_ptr<MaterialStandart3D> material3D_ = std::make_unique<MaterialStandart3D>();
    std::unique_ptr<MaterialLight3D> light3D_ = std::make_unique<MaterialLight3D>();
    std::unique_ptr<MaterialAddLight3D> addLight3D_ = std::make_unique<MaterialAddLight3D>();
    std::unique_ptr<MaterialShadow3D> shadow3D_ = std::make_unique<MaterialShadow3D>();
    std::unique_ptr<MaterialColorNormal2D> colorNormal2D_ = std::make_unique<MaterialColorNormal2D>();
    std::unique_ptr<MaterialStandart2DPsp> standart2DPsp_ = std::make_unique<MaterialStandart2DPsp>();
    std::unique_ptr<MaterialStandart3DPsp> standart3DPsp_ = std::make_unique<MaterialStandart3DPsp>();
    std::unique_ptr<MaterialShowZTexture> showZTexture_ = std::make_unique<MaterialShowZTexture>();
    LightRecord defaultLightRecord_;
    // Made with the built-in objects, gone with them; until then (and on a
    // manager that never made them) meshes use the record directly.
    std::unique_ptr<ILightHwData> lightHwData_;
    LightContext ownLightContext_{&defaultLightRecord_};
    void makeLightHwData();

    void drawNode(Material& material, MaterialObject3D& object, const MeshNode& node, const NodeSet* nodes);

    struct Sampler {
        platform::IDirect3DBaseTexture9* texture = nullptr;
        std::uint32_t addressU = 0, addressV = 0, addressW = 0, magFilter = 0, minFilter = 0, mipFilter = 0;
    };
    struct Stream {
        platform::IDirect3DVertexBuffer9* buffer = nullptr;
        std::uint32_t offset = 0;
    };
    Sampler samplers_[8];
    Stream streams_[16];
    std::uint32_t alphaWord_ = 0, depthWord_ = 0, stencilWords_[2] = {0, 0};
    platform::D3DCULL cullMode_ = platform::D3DCULL_CW;
    FrameMeter frameMeter_;
    std::int32_t drawStage_ = 0;
    float view_[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float projection_[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float viewProjection_[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float viewInverse_[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float shadowMatrix_[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    bool shadowsOn_ = false;
    Texture* shadowMap_ = nullptr;
    std::uint8_t shadowOffsetSuppression_ = 0;
    float shadowStrength_ = 0.5f;

protected:
    // Stand-alone rendering state.
    platform::D3DPRESENT_PARAMETERS present_{};
    bool checkWindowSize_ = false;
    bool offscreenFrame_ = false;
    bool ownsDevice_ = false;
    bool ownsD3d_ = false;
    std::vector<float> vsConstants_;
    std::vector<float> registers96_;
    std::uint32_t ps20Slots_ = 0;

private:
    // Up to five resets, a second apart.
    bool resetLoop();
};

// Subscribers of the list that Manager::term broadcasts before the manager
// goes (unnamed; nothing in the engine subscribes yet).
class IManagerTerm : public zv::EventBase {
public:
    IManagerTerm() : zv::EventBase(list(), nullptr) {}
    virtual void onManagerTerm() = 0;
    static zv::SubscriberList& list();
};

// Base of a per-frame draw hook: the subscriber list "hw3d::IRender".
class IRender : public zv::EventBase {
public:
    explicit IRender(const char16_t* name) : zv::EventBase(list(), name) {}
    // Draws once per frame.
    virtual void render() = 0;
    static zv::SubscriberList& list();
};

}  // namespace hw3d
