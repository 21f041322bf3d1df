/*
 * Creates the single manager, ties it to a Direct3D 9 device and takes it down again. Manager's
 * functions work on g_manager, while g_managerDx9 names the same object by its concrete type.
 * init_d3d9 binds a device handed in, whereas init binds none and only sets the sizes and the
 * white texture. Resources that depend on the device are dropped together in releaseRender, which
 * forgets the device as well. Manager::term runs that step before it notifies subscribers and
 * deletes the manager.
 */
#include "engine/hw3d/manager.h"

#include "engine/hw3d/buffers.h"
#include "engine/hw3d/font.h"
#include "engine/hw3d/import_map.h"
#include "engine/hw3d/index_buffer.h"
#include "engine/hw3d/post_effect.h"
#include "engine/hw3d/render_object.h"
#include "engine/hw3d/shaders_manager.h"
#include "engine/hw3d/vertex_buffers.h"
#include "engine/hw3d/vertex_declaration.h"
#include "engine/servlib/text/number_text.h"
#include "engine/zv/log.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace hw3d {

using namespace platform;

namespace {

ManagerImp* g_manager = nullptr;
// Set by the constructor and cleared by the destructor, so boundDevice already works in init while
// g_manager is still null.
ManagerImpWinDx9* g_managerDx9 = nullptr;

// The two matrices init_d3d9 resets.
struct Matrix {
    float m[16];
};
Matrix g_matrices[2];

// With the 4 x 4 values in one row, the diagonal lies five apart: 0, 5, 10 and 15.
void setIdentity(Matrix& m) {
    std::memset(m.m, 0, sizeof m.m);
    m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
}

}  // namespace

// ---------------------------------------------------------------------------
// The free functions

bool Manager::init_d3d9(IDirect3D9* d3d, IDirect3DDevice9* device) {
    // A repeated call only binds the new device to the existing manager; matrices and bindings
    // keep their state.
    if (g_manager) {
        g_manager->bindDevice(d3d, device);
        ZV_LOG(zv::LOG_WARNING, u"HW3D", u"hw3d::Manager::init_d3d9", u"Manager already initialized");
        return true;
    }
    auto* m = new (std::nothrow) ManagerImpWinDx9();
    if (!m) {
        ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::Manager::init_d3d9", u"Error creating platform-dependend manager");
        return false;
    }
    // Published before the device is bound, so the failure path must clear it again after the
    // delete.
    g_manager = m;
    if (!m->bindDevice(d3d, device)) {
        ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::Manager::init_d3d9",
               u"Error initializing platform-dependend manager");
        delete m;
        g_manager = nullptr;
        return false;
    }
    setIdentity(g_matrices[0]);
    setIdentity(g_matrices[1]);
    resetBindings();
    return true;
}

// Unlike init_d3d9, this refuses when a manager exists and leaves it unchanged.
bool Manager::init(std::uint16_t width, std::uint16_t height) {
    if (g_manager) return false;
    auto* m = new ManagerImpWinDx9();
    m->param().width = m->param().width2 = width;
    m->param().height = m->param().height2 = height;
    m->makeWhiteTexture();
    g_manager = m;
    resetBindings();
    return true;
}

bool Manager::isInitialized() { return g_manager != nullptr; }

ManagerImp* Manager::instance() { return g_manager; }

// The order matters: render buffers go while the manager still has its device, subscribers are
// told while Manager::instance still answers, and the pointer is cleared last.
void Manager::term() {
    if (!g_manager) return;
    if (g_managerDx9) {
        g_managerDx9->releaseDebugSphere();
        // The quad index buffer is a RenderBuffer too. Releasing it here keeps the sweep below
        // from deleting it while quadIndices_ still points at it, which would make releaseRender
        // delete it twice.
        g_managerDx9->releaseQuadIndexBuffer();
    }
    zv::AutoList& buffers = zv::AutoListNodeOf<RenderBuffer>::list();
    // The sweep takes the head each time and relies on a buffer's destructor to unlink it from the
    // list.
    if (buffers.head() != nullptr) {
        ZV_LOG(zv::LOG_WARNING, u"HW3D", u"hw3d::Manager::term", u"render buffers not cleared properly");
        while (zv::AutoListNode* n = buffers.head()) delete static_cast<RenderBuffer*>(n);
    }
    // This also drops the device, so onManagerTerm runs with a manager but without a bound device.
    g_manager->releaseRender();
    g_manager->state = 0;
    zv::SubscriberList& l = IManagerTerm::list();
    l.begin(zv::SubscriberList::Forward);
    while (zv::EventBase* s = l.next()) static_cast<IManagerTerm*>(s)->onManagerTerm();
    l.end();
    g_manager->shutdown();
    delete g_manager;
    g_manager = nullptr;
}

// Deletes the render objects still listed; the manager itself stays. The serials are logged in a
// pass of their own, since the deleting loop changes the list and restarts from its head.
void Manager::term_d3d9() {
    zv::List& objects = RenderObject::list();
    if (objects.empty()) return;
    ZV_LOG(zv::LOG_WARNING, u"HW3D", u"hw3d::Manager::term_d3d9", u"********* NOT FREED OBJECTS ************");
    for (zv::ListNodeBase* n = objects.head(); n != nullptr; n = n->nextNode())
        ZV_LOG(zv::LOG_WARNING, u"HW3D", u"hw3d::Manager::term_d3d9",
               u"obj : " << zv::Dec{static_cast<RenderObject*>(n)->serial()});
    while (zv::ListNodeBase* n = objects.head()) delete static_cast<RenderObject*>(n);
}

std::uint16_t Manager::getWidth() { return g_manager ? g_manager->param().width : 0; }
std::uint16_t Manager::getHeight() { return g_manager ? g_manager->param().height : 0; }

void Manager::drawSprite(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                         const Texture* texture, std::uint32_t colour, std::uint32_t alpha, float u, float v, float du,
                         float dv) {
    if (!g_managerDx9) return;
    // The colour word is a D3DCOLOR (alpha on top).
    SpriteRecord sprite;
    sprite.x = x;
    sprite.y = y;
    sprite.w = width;
    sprite.h = height;
    // Binding records the frame the texture was last used in.
    sprite.texture = const_cast<Texture*>(texture);
    sprite.u = u;
    sprite.v = v;
    sprite.du = du;
    sprite.dv = dv;
    sprite.alpha = alpha;
    // Splits the word into red, green, blue, alpha: 0x80FF4020 becomes FF, 40, 20, 80. The
    // separate alpha argument travels beside it unchanged.
    sprite.colour[0] = static_cast<std::uint8_t>(colour >> 16);
    sprite.colour[1] = static_cast<std::uint8_t>(colour >> 8);
    sprite.colour[2] = static_cast<std::uint8_t>(colour);
    sprite.colour[3] = static_cast<std::uint8_t>(colour >> 24);
    g_managerDx9->drawSprite(sprite);
}

RenderTargetDx* Manager::getRenderTarget() { return g_manager ? g_manager->getRenderTarget() : nullptr; }

PosteffectBloomDx* Manager::getPosteffectBloom() { return g_manager ? g_manager->getPosteffectBloom() : nullptr; }

const TextureDx* Manager::getWhiteTexture() { return g_manager ? g_manager->whiteTexture() : nullptr; }

// ---------------------------------------------------------------------------
// The manager

ManagerImp::ManagerImp()
    : importTexture_(std::make_unique<ImportTexture>()),
      importFont_(std::make_unique<ImportFont>()),
      importAtlas_(std::make_unique<ImportAtlas>()) {}

ManagerImp::~ManagerImp() {
    // The white texture goes first, or the check below would report it as left over. Textures
    // found there are only logged, not deleted.
    white_.reset();
    zv::AutoList& textures = zv::AutoListNodeOf<Texture>::list();
    if (textures.head() != nullptr) {
        ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::ManagerImp::~ManagerImp", u"Texture list not empty. See log.\n");
        Texture::forEach([](Texture* t) {
            ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::ManagerImp::~ManagerImp",
                   u"Name=" << (t->name() ? t->name() : u"<Null>") << u"  adress="
                            << zv::Dec{reinterpret_cast<std::uintptr_t>(t)});
        });
    }
}

void ManagerImp::makeWhiteTexture() {
    white_ = std::make_unique<TextureDx>();
    if (!ManagerImpWinDx9::boundDevice()) {
        // Without a device: the texture the recorded sprites name.
        white_->setName(u"white");
        white_->width = white_->height = 1;
        return;
    }
    // 4 x 4 texels with a full chain of which only level 0 is written; the
    // level count stays 1, so it is sampled without mip filtering.
    if (!white_->init(4, 4, 0)) {
        ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::ManagerImpWinDx9::_createWhiteTexture", u"can't init white texture");
        white_.reset();
        return;
    }
    void* bits = nullptr;
    std::uint32_t pitch = 0;
    if (white_->lock(0, bits, pitch)) {
        // A row is four texels of 4 bytes, 16 in all. Rows are stepped by pitch, which may be
        // larger than that.
        for (std::uint32_t r = 0; r < 4; ++r) std::memset(static_cast<std::uint8_t*>(bits) + r * pitch, 0xFF, 16);
        white_->unlock(0);
    }
}

void ManagerImp::releaseWhiteTexture() { white_.reset(); }

ManagerImpWinDx9::ManagerImpWinDx9() { g_managerDx9 = this; }

ManagerImpWinDx9::~ManagerImpWinDx9() {
    releaseRender();
    // setDevice stores the pointers without taking a reference, so only an interface this object
    // owns may be released.
    if (ownsD3d_ && d3d_) d3d_->Release();
    d3d_ = nullptr;
    // The test keeps the destructor from clearing the pointer of another manager made since.
    if (g_managerDx9 == this) g_managerDx9 = nullptr;
}

ManagerImpWinDx9* ManagerImpWinDx9::instance() { return g_managerDx9; }

// The offscreen target, if present and enabled, is answered outside a frame, and inside one only
// while hdrPending is set. Once that is cleared within the frame, callers get the main target.
RenderTargetDx* ManagerImpWinDx9::getRenderTarget() {
    if (offscreen_ && param_.offscreen && !(inFrame && !hdrPending)) return offscreen_.get();
    return &mainTarget_;
}

std::unique_ptr<PosteffectMonochromeDx> ManagerImpWinDx9::createPosteffectMonochrome() {
    return std::make_unique<PosteffectMonochromeDx>();
}

IDirect3DDevice9* ManagerImpWinDx9::boundDevice() { return g_managerDx9 ? g_managerDx9->device() : nullptr; }

// May be called again with another device or with null. The shader manager is made once and then
// only given the new device; caps_ keeps its old values when there is no device.
bool ManagerImpWinDx9::bindDevice(IDirect3D9* d3d, IDirect3DDevice9* device) {
    setDevice(d3d, device);
    if (!shaders_) shaders_ = std::make_unique<hw3d2::ShadersManagerD3D9>();
    shaders_->setDevice(device);
    if (device) device->GetDeviceCaps(&caps_);
    // At least 1 in both cases, so a device reporting 0 still gives setAnisotropy a valid upper
    // limit.
    deviceMaxAnisotropy_ = device ? std::max<std::int32_t>(static_cast<std::int32_t>(caps_.MaxAnisotropy), 1) : 1;
    return true;
}

bool ManagerImpWinDx9::setDevice(IDirect3D9* d3d, IDirect3DDevice9* device) {
    d3d_ = d3d;
    device_ = device;
    return true;
}

// Made at the first call with a device and kept by the manager, so callers must not delete it.
// Without a device the answer is null and a later call tries again.
IndexBuffer* ManagerImpWinDx9::quadIndexBuffer() {
    if (quadIndices_ || !device_) return quadIndices_;
    constexpr std::uint32_t kQuads = 512;
    quadIndices_ = createIndexBuffer(kQuads * 6, false, false);
    if (auto* idx = static_cast<std::uint16_t*>(quadIndices_->lock(0, kQuads * 6, 0))) {
        for (std::uint32_t q = 0; q < kQuads; ++q) {
            // Each quad has four vertices and two triangles sharing the edge between its second
            // and third vertex. Quad 2 starts at vertex 8 and gives 8, 9, 10 and 10, 9, 11. The
            // last of the 512 quads ends at vertex 2047, well within 16 bits.
            const auto b = static_cast<std::uint16_t>(4 * q);
            const std::uint16_t tri[6] = {b, static_cast<std::uint16_t>(b + 1), static_cast<std::uint16_t>(b + 2),
                                          static_cast<std::uint16_t>(b + 2), static_cast<std::uint16_t>(b + 1),
                                          static_cast<std::uint16_t>(b + 3)};
            std::memcpy(idx + 6 * q, tri, sizeof tri);
        }
        quadIndices_->unlock();
    }
    return quadIndices_;
}

void ManagerImpWinDx9::releaseDebugSphere() { debugSphere_.reset(); }

void ManagerImpWinDx9::releaseQuadIndexBuffer() {
    delete quadIndices_;
    quadIndices_ = nullptr;
}

// What was made on the device goes before the device reference does. Pointers and flags are reset
// along the way, so the destructor can run this again after term without releasing anything twice.
// The shader manager object stays and only lets go of its device, ready for another bindDevice.
void ManagerImpWinDx9::releaseRender() {
    fontVertices_.reset();
    fontVerticesUsed = 0;
    lightHwData_.reset();
    bloom_.reset();
    releaseDebugSphere();
    releaseWhiteTexture();
    releaseQuadIndexBuffer();
    renderCommands_.clear();
    if (offscreen_) offscreen_->releaseSurfaces();
    offscreen_.reset();
    hdrPending = false;
    mainTarget_.releaseSurfaces();
    // These don't own their targets and could still name the offscreen one just destroyed.
    for (RenderTarget*& t : currentTargets_) t = nullptr;
    releaseDynamicStreams();
    destroyDeclarations();
    library_.clear();
    currentVertexShader = nullptr;
    currentPixelShader = nullptr;
    if (shaders_) shaders_->releaseDevice();
    // The stand-alone creation's own reference goes once, with the pointer.
    if (ownsDevice_ && device_) device_->Release();
    ownsDevice_ = false;
    device_ = nullptr;
}

// Without a device the value is kept as given, since there is no limit to hold it to. With a limit
// of 16, 0 becomes 1 and 32 becomes 16.
std::int32_t ManagerImpWinDx9::setAnisotropy(std::int32_t value) {
    if (!device_) {
        anisotropy_ = value;
        return value;
    }
    anisotropy_ = std::clamp(value, 1, std::max(deviceMaxAnisotropy_, 1));
    return anisotropy_;
}

// Answers only whether the arguments form a valid mode; nothing is stored or switched here. The
// count includes the name, so "customvmode 800 600" has three and passes, while a width of 4 or
// 8193 fails.
bool ManagerImpWinDx9::command(const zv::ArgList& args) {
    const char16_t* name = args.get(0);
    if (!name || std::u16string_view(name) != u"customvmode" || args.count() < 3) return false;
    std::int32_t width = 0, height = 0;
    if (!servlib::wstr_to_int(args.get(1), width) || !servlib::wstr_to_int(args.get(2), height)) return false;
    return width >= 5 && width <= 8192 && height >= 5 && height <= 8192;
}

// The device's address as a number, 0 when none is bound.
std::intptr_t ManagerImpWinDx9::onDeviceEvent() { return reinterpret_cast<std::intptr_t>(device_); }

// The default device state is applied with the layer's own frame, which
// nothing runs while the 3D layer owns the device.
std::intptr_t ManagerImpWinDx9::onDeviceEvent2() { return 0; }

// A new frame starts the font vertex buffer over.
void ManagerImpWinDx9::onNewFrame(std::uint32_t) { fontVerticesUsed = 0; }

// A static inside the function is built at the first call, so subscribers constructed during
// program start can register whatever the order of initialization.
zv::SubscriberList& IManagerTerm::list() {
    static zv::SubscriberList l;
    return l;
}

zv::SubscriberList& IRender::list() {
    static zv::SubscriberList renders(u"hw3d::IRender");
    return renders;
}

}  // namespace hw3d
