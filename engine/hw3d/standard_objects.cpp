// The objects the stand-alone manager makes for immediate drawing: its
// standard vertex declarations, the shared dynamic vertex buffer with its
// three streams, the render-command subscribers that drive the frame, and
// the axis-aligned quad every sprite path ends in.
#include "engine/hw3d/buffers.h"
#include "engine/hw3d/manager.h"
#include "engine/hw3d/vertex_declaration.h"

#include <cstring>

namespace hw3d {

using namespace platform;

namespace {

// Element type codes for addElement(). kPacked covers four-byte elements: colour, blend weights
// and blend indices alike.
enum : std::uint32_t { kFloat2 = 0, kFloat3 = 1, kPacked = 5 };
enum : std::uint32_t { kPosition = 0, kBlendWeight = 1, kBlendIndices = 2, kNormal = 3, kTexcoord = 4, kTangent = 5,
                       kBinormal = 6, kColour = 8 };

// The three command classes adapt the manager's frame steps to the IRender interface. They hold a
// plain reference, so the manager must outlive them; it does so by owning them in renderCommands_.
class BeginRenderCommand : public IRender {
public:
    explicit BeginRenderCommand(ManagerImpWinDx9& m) : IRender(u"hw3d::_BeginRender"), m_(m) {}
    void render() override { m_.beginRender(); }

private:
    ManagerImpWinDx9& m_;
};

class EndRenderCommand : public IRender {
public:
    explicit EndRenderCommand(ManagerImpWinDx9& m) : IRender(u"hw3d::_EndRender"), m_(m) {}
    void render() override { m_.endRender(); }

private:
    ManagerImpWinDx9& m_;
};

class PresentCommand : public IRender {
public:
    explicit PresentCommand(ManagerImpWinDx9& m) : IRender(u"hw3d::_Present"), m_(m) {}
    void render() override { m_.present(); }

private:
    ManagerImpWinDx9& m_;
};

// A sprite vertex of the position-colour-texture declaration.
struct QuadVertex {
    float x, y, z;
    std::uint32_t colour;
    float u, v;
};
// Twelve bytes of position, four of colour and eight of texture coordinates, without padding. The
// vertices are copied into the buffer as raw bytes, so a change in size would no longer fit the
// stream's layout.
static_assert(sizeof(QuadVertex) == 24);

}  // namespace

void ManagerImpWinDx9::createStandardDeclarations() {
    // Builds a declaration, stores it in declarations_ and returns a plain pointer for the lookup
    // tables. The pointer stays valid when the vector grows, because only the owning pointers
    // move, not the objects.
    const auto add = [this](auto&& fill) {
        auto d = std::make_unique<VertexDeclarationD3D9>();
        fill(*d);
        // Called after fill(), so that the declaration is created from its complete list of
        // elements.
        d->create();
        declarations_.push_back(std::move(d));
        return declarations_.back().get();
    };
    standard_[DeclPositionColour] = add([](VertexDeclaration& d) {
        d.addElement(kFloat3, kPosition, 0);
        d.addElement(kPacked, kColour, 0);
    });
    standard_[DeclPositionNormalTexture] = add([](VertexDeclaration& d) {
        d.addElement(kFloat3, kPosition, 0);
        d.addElement(kFloat3, kNormal, 0);
        d.addElement(kFloat2, kTexcoord, 0);
    });
    standard_[DeclPositionTexture] = add([](VertexDeclaration& d) {
        d.addElement(kFloat3, kPosition, 0);
        d.addElement(kFloat2, kTexcoord, 0);
    });
    standard_[DeclPositionColourTexture] = add([](VertexDeclaration& d) {
        d.addElement(kFloat3, kPosition, 0);
        d.addElement(kPacked, kColour, 0);
        d.addElement(kFloat2, kTexcoord, 0);
    });
    standard_[DeclPositionColourTexture2] = add([](VertexDeclaration& d) {
        d.addElement(kFloat3, kPosition, 0);
        d.addElement(kPacked, kColour, 0);
        d.addElement(kFloat2, kTexcoord, 0);
        d.addElement(kFloat2, kTexcoord, 1);
    });
    // One declaration for each combination of four optional parts, with the index as a bit mask: 8
    // second texture coordinates, 4 colour, 2 skinning, 1 tangent frame. Index 13 (8 + 4 + 1) has
    // all but skinning. Mesh vertex data must follow the order of the calls below, in which
    // tangents come before blend data although their bit is lower.
    for (std::uint32_t i = 0; i < 16; ++i) {
        const bool second = (i & 8) != 0, colour = (i & 4) != 0, skin = (i & 2) != 0, tangent = (i & 1) != 0;
        meshDeclarations_[i] = add([=](VertexDeclaration& d) {
            d.addElement(kFloat3, kPosition, 0);
            d.addElement(kFloat3, kNormal, 0);
            d.addElement(kFloat2, kTexcoord, 0);
            if (second) d.addElement(kFloat2, kTexcoord, 1);
            if (colour) d.addElement(kPacked, kColour, 0);
            if (tangent) {
                d.addElement(kFloat3, kTangent, 0);
                d.addElement(kFloat3, kBinormal, 0);
            }
            if (skin) {
                d.addElement(kPacked, kBlendWeight, 0);
                d.addElement(kPacked, kBlendIndices, 0);
            }
        });
    }
}

std::unique_ptr<VertexDeclarationD3D9> ManagerImpWinDx9::createVertexDeclaration(const VertexDeclaration::Record* table) {
    return std::make_unique<VertexDeclarationD3D9>(table);
}

std::unique_ptr<VertexDeclarationD3D9> ManagerImpWinDx9::createEmptyVertexDeclaration() {
    return std::make_unique<VertexDeclarationD3D9>();
}

std::unique_ptr<ILightHwData> ManagerImpWinDx9::createLightHwData(const void* unused) {
    (void)unused;
    return std::make_unique<ILightHwDataDx>();
}

void ManagerImpWinDx9::makeLightHwData() {
    lightHwData_ = createLightHwData();
    // A directional light with identity matrices and black colours: meshes
    // drawn without a light of their own are lit by the ambient cube alone.
    defaultLightRecord_ = LightRecord{};
    lightHwData_->setLight(&defaultLightRecord_);
}

// Compares by content and returns the first match, or null. The result is borrowed from
// declarations_ and dies with destroyDeclarations().
VertexDeclarationD3D9* ManagerImpWinDx9::findDeclaration(const VertexDeclaration& declaration) const {
    for (const auto& d : declarations_)
        if (d->equals(declaration)) return d.get();
    return nullptr;
}

void ManagerImpWinDx9::destroyDeclarations() {
    // Both tables point into declarations_, so they are nulled before the owners go and no stale
    // pointer is left behind.
    for (auto& d : standard_) d = nullptr;
    for (auto& d : meshDeclarations_) d = nullptr;
    declarations_.clear();
}

void ManagerImpWinDx9::createRenderCommands() {
    // With this flag set no commands are made, and the caller has to run the begin, end and
    // present steps itself.
    if (flags & kCallerDrivesFrame) return;
    renderCommands_.push_back(std::make_unique<BeginRenderCommand>(*this));
    renderCommands_.push_back(std::make_unique<EndRenderCommand>(*this));
    renderCommands_.push_back(std::make_unique<PresentCommand>(*this));
}

void ManagerImpWinDx9::releaseDynamicStreams() {
    for (DynamicStream& s : dynamicStreams_) {
        // The streams are detached first, since each holds a plain pointer to the buffer that is
        // destroyed after the loop.
        s.reset();
        s.init(nullptr, nullptr);
    }
    dynamicBuffer_.reset();
}

// Expects the caller to have applied a material and checked canDrawImmediate(). The corners go out
// in strip order: x 10, y 20, w 30, h 40 gives (10, 20), (10, 60), (40, 20), (40, 60). The texture
// rectangle is a corner plus an extent, so the far edge is u + du, v + dv.
void ManagerImpWinDx9::drawQuad(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                                std::uint32_t colour, float u, float v, float du, float dv) {
    DynamicStream& s = dynamicStreams_[0];
    s.begin(D3DPT_TRIANGLESTRIP);
    // A null lock skips the vertices, yet end() below still runs to close what begin() opened.
    if (auto* out = static_cast<QuadVertex*>(s.lock(4))) {
        const auto fx = static_cast<float>(x), fy = static_cast<float>(y);
        const auto fw = static_cast<float>(w), fh = static_cast<float>(h);
        // Assembled locally and copied in one go, so the locked buffer is only written, in order,
        // and not read back.
        const QuadVertex q[4] = {{fx, fy, 0.5f, colour, u, v},
                                 {fx, fy + fh, 0.5f, colour, u, v + dv},
                                 {fx + fw, fy, 0.5f, colour, u + du, v},
                                 {fx + fw, fy + fh, 0.5f, colour, u + du, v + dv}};
        std::memcpy(out, q, sizeof q);
    }
    s.end();
}

}  // namespace hw3d
