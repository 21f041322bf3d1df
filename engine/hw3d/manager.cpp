#include "engine/hw3d/manager.h"

#include <memory>

namespace hw3d {

namespace {
std::unique_ptr<Manager> g_manager;
}  // namespace

void RenderTarget::select(int, bool) { ++selects_; }

void RenderTargetDx::clear(std::uint32_t flags) {
    if (Manager* m = Manager::instance()) {
        DrawRecord r;
        r.kind = DrawRecord::Clear;
        r.colour = clearColour_;
        r.depth = clearDepth_;
        r.stencil = clearStencil_;
        r.flags = flags;
        m->record(std::move(r));
    }
}

Manager::Manager(std::uint16_t width, std::uint16_t height) : width_(width), height_(height) {}

bool Manager::init(std::uint16_t width, std::uint16_t height) {
    if (g_manager) return false;
    g_manager.reset(new Manager(width, height));
    return true;
}

void Manager::shutdown() { g_manager.reset(); }

Manager* Manager::instance() { return g_manager.get(); }

std::uint16_t Manager::getWidth() { return g_manager ? g_manager->width_ : 0; }
std::uint16_t Manager::getHeight() { return g_manager ? g_manager->height_ : 0; }

void Manager::setSize(std::uint16_t width, std::uint16_t height) {
    width_ = width;
    height_ = height;
}

void Manager::drawSprite(float x, float y, float width, float height, const Texture* texture, std::uint32_t colour,
                         std::uint32_t alpha, float u, float v, float du, float dv) {
    if (!g_manager) return;
    DrawRecord r;
    r.kind = DrawRecord::Sprite;
    r.x = x;
    r.y = y;
    r.width = width;
    r.height = height;
    r.texture = texture;
    r.colour = colour;
    r.alpha = alpha;
    r.u = u;
    r.v = v;
    r.du = du;
    r.dv = dv;
    g_manager->record(std::move(r));
}

RenderTargetDx* Manager::getRenderTarget() { return g_manager ? &g_manager->target_ : nullptr; }

const Texture* Manager::getWhiteTexture() { return g_manager ? &g_manager->white_ : nullptr; }

zv::SubscriberList& IRender::list() {
    static zv::SubscriberList renders(u"hw3d::IRender");
    return renders;
}

}  // namespace hw3d
