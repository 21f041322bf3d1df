// The hw3d render services the engine's window and console layers draw with,
// on a null device: it keeps a settable render-target size and records what
// is drawn (clears, sprites, text), so callers can be tested for what they
// ask to draw. The real device comes with the render-device work and takes
// over these operations with the same names.
//
// Other names: the input and window layers call Manager::getWidth/getHeight
// "getRenderTargetWidth/Height", Manager::drawSprite "drawQuad2D" (with the
// texture rectangle as corners u0, v0, u1, v1), Manager::getRenderTarget
// "getCurrentRenderTarget", RenderTarget::select(0, true) the target's
// "preparation (0, 1)", and the Manager's white texture and default clear
// colour those of "ManagerImpWinDx9".
#pragma once

#include "engine/zv/events.h"

#include <cstdint>
#include <string>
#include <vector>

namespace hw3d {

struct Texture {
    std::u16string name;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// What the null device was asked to draw, in order.
struct DrawRecord {
    enum Kind { Clear, Sprite, Text };
    Kind kind = Clear;
    // Clear: colour, depth, stencil and flags of the target.
    std::uint32_t colour = 0;
    float depth = 0;
    std::uint32_t stencil = 0;
    std::uint32_t flags = 0;
    // Sprite and text: position and size in pixels.
    float x = 0, y = 0, width = 0, height = 0;
    // Sprite: texture, alpha word and texture rectangle (origin and extent).
    const Texture* texture = nullptr;
    std::uint32_t alpha = 0;
    float u = 0, v = 0, du = 0, dv = 0;
    // Text: the string and the font's name.
    std::u16string text;
    std::u16string font;
};

// Clear flags.
enum : std::uint32_t { CLEAR_COLOUR = 1, CLEAR_DEPTH = 2, CLEAR_STENCIL = 4 };

class RenderTarget {
public:
    virtual ~RenderTarget() = default;
    void setClearColor(std::uint32_t colour) { clearColour_ = colour; }
    void setClearDepth(float depth) { clearDepth_ = depth; }
    void setClearStencil(std::uint32_t stencil) { clearStencil_ = stencil; }
    std::uint32_t getClearColor() const { return clearColour_; }
    float getClearDepth() const { return clearDepth_; }
    std::uint32_t getClearStencil() const { return clearStencil_; }
    // Makes the target the one drawn to (index of the surface, forced even
    // when it is current already).
    virtual void select(int index, bool force);
    int selectCount() const { return selects_; }

protected:
    std::uint32_t clearColour_ = 0xFFFFFFFFu;
    float clearDepth_ = 1.0f;
    std::uint32_t clearStencil_ = 0;
    int selects_ = 0;
};

class RenderTargetDx : public RenderTarget {
public:
    // Clears the target with its clear values (flags: CLEAR_*).
    void clear(std::uint32_t flags);
};

class Manager {
public:
    // Starts the null device with the render-target size; false when one runs.
    static bool init(std::uint16_t width, std::uint16_t height);
    static void shutdown();
    static Manager* instance();

    // Size the device was started with; 0 without a device.
    static std::uint16_t getWidth();
    static std::uint16_t getHeight();
    // Draws a filled, textured rectangle; nothing without a device.
    static void drawSprite(float x, float y, float width, float height, const Texture* texture, std::uint32_t colour,
                           std::uint32_t alpha, float u, float v, float du, float dv);
    // The render target of the current frame; null without a device.
    static RenderTargetDx* getRenderTarget();
    // The plain white texture; null without a device.
    static const Texture* getWhiteTexture();
    // The colour render targets are cleared with unless told otherwise.
    static std::uint32_t getDefaultClearColor() { return 0xFFFFFFFFu; }

    void setSize(std::uint16_t width, std::uint16_t height);
    void record(DrawRecord record) { drawn_.push_back(std::move(record)); }
    const std::vector<DrawRecord>& drawn() const { return drawn_; }
    void clearDrawn() { drawn_.clear(); }

private:
    Manager(std::uint16_t width, std::uint16_t height);
    std::uint16_t width_;
    std::uint16_t height_;
    RenderTargetDx target_;
    Texture white_{u"white", 1, 1};
    std::vector<DrawRecord> drawn_;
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
