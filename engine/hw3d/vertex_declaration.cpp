/*
 * Describes a vertex layout in the engine's own type and usage codes and turns it into a Direct3D
 * 9 declaration. Elements are added first, each placed at the stride reached so far; create then
 * translates them into a kept list and makes the device object that select binds. The kept list
 * outlives a lost device, so a reset can rebuild the object without translating again.
 */
#include "engine/hw3d/vertex_declaration.h"

#include "engine/hw3d/manager.h"
#include "engine/zv/log.h"

namespace hw3d {

using namespace platform;

namespace {

// The codes are shared with typeSize, whose table must keep the same order; a code unknown here
// has size 0 there.
std::uint8_t declTypeOf(std::uint32_t type) {
    switch (type) {
        case 0: return D3DDECLTYPE_FLOAT2;
        case 1: return D3DDECLTYPE_FLOAT3;
        case 2: return D3DDECLTYPE_FLOAT4;
        case 3: return D3DDECLTYPE_SHORT2;
        case 4: return D3DDECLTYPE_SHORT4;
        case 5: return D3DDECLTYPE_D3DCOLOR;
        default: return D3DDECLTYPE_UNUSED;
    }
}

std::uint8_t declUsageOf(std::uint32_t usage) {
    static const std::uint8_t kUsages[] = {D3DDECLUSAGE_POSITION, D3DDECLUSAGE_BLENDWEIGHT, D3DDECLUSAGE_BLENDINDICES,
                                           D3DDECLUSAGE_NORMAL,   D3DDECLUSAGE_TEXCOORD,    D3DDECLUSAGE_TANGENT,
                                           D3DDECLUSAGE_BINORMAL, D3DDECLUSAGE_POSITIONT,   D3DDECLUSAGE_COLOR,
                                           D3DDECLUSAGE_FOG};
    // An unknown usage code is treated as a position.
    return usage < std::size(kUsages) ? kUsages[usage] : std::uint8_t{D3DDECLUSAGE_POSITION};
}

}  // namespace

VertexDeclaration::VertexDeclaration(const Record* table) {
    // The table must end with a record whose marker is 0xFFFFFFFF, as no length is passed. A null
    // table gives an empty declaration.
    for (; table && table->marker != 0xFFFFFFFFu; ++table) addElement(table->type, table->usage, table->usageIndex);
}

std::uint32_t VertexDeclaration::typeSize(std::uint32_t type) {
    static const std::uint32_t kSizes[] = {8, 12, 16, 4, 8, 4};
    return type < std::size(kSizes) ? kSizes[type] : 0;
}

void VertexDeclaration::addElement(std::uint32_t type, std::uint32_t usage, std::uint32_t usageIndex) {
    // The stride so far is the new element's offset: types 1, 5 and 0 land at 0, 12 and 16 and
    // give a stride of 24. An element beyond kMaxElements is not stored, but its size still
    // counts.
    if (count_ < kMaxElements) elements_[count_++] = Element{stride_, type, usage, usageIndex};
    stride_ += typeSize(type);
}

bool VertexDeclaration::equals(const VertexDeclaration& other) const {
    // Equal counts are needed before the loop may index both arrays. The same elements in another
    // order do not compare equal.
    if (stride_ != other.stride_ || count_ != other.count_) return false;
    for (std::uint32_t i = 0; i < count_; ++i) {
        const Element& a = elements_[i];
        const Element& b = other.elements_[i];
        if (a.offset != b.offset || a.type != b.type || a.usage != b.usage || a.usageIndex != b.usageIndex)
            return false;
    }
    return true;
}

VertexDeclarationD3D9::~VertexDeclarationD3D9() {
    if (declaration_) declaration_->Release();
}

bool VertexDeclarationD3D9::create() {
    // Creating again would overwrite the pointer and lose the reference it holds.
    if (declaration_) {
        ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::VertexDeclarationD3D9::create", u"declaration already created");
        return false;
    }
    // An earlier attempt that failed leaves its list behind.
    d3dElements_.clear();
    for (std::uint32_t i = 0; i < elementCount(); ++i) {
        const Element& e = element(i);
        d3dElements_.push_back(D3DVERTEXELEMENT9{0, static_cast<WORD>(e.offset), declTypeOf(e.type),
                                                 D3DDECLMETHOD_DEFAULT, declUsageOf(e.usage),
                                                 static_cast<std::uint8_t>(e.usageIndex)});
    }
    // Direct3D finds the end of the list by this entry. It also keeps the list from being empty
    // once create has run, which onDeviceReset relies on.
    d3dElements_.push_back(D3DDECL_END());
    return createFromKept(u"hw3d::VertexDeclarationD3D9::create");
}

bool VertexDeclarationD3D9::createFromKept(const char16_t* function) {
    IDirect3DDevice9* d = ManagerImpWinDx9::boundDevice();
    if (!d || FAILED(d->CreateVertexDeclaration(d3dElements_.data(), &declaration_))) {
        // Staying null after a failure lets create or the next reset try again.
        declaration_ = nullptr;
        ZV_LOG(zv::LOG_ERROR, u"HW3D", function, u"can't create vertex declaration");
        return false;
    }
    return true;
}

bool VertexDeclarationD3D9::select() {
    if (!declaration_) {
        ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::VertexDeclarationD3D9::select", u"declaration not created");
        return false;
    }
    IDirect3DDevice9* d = ManagerImpWinDx9::boundDevice();
    if (!d || FAILED(d->SetVertexDeclaration(declaration_))) {
        ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::VertexDeclarationD3D9::select", u"can't set vertex declaration");
        return false;
    }
    return true;
}

void VertexDeclarationD3D9::onDeviceLost(bool all) {
    // The object is given up only when `all` is set; the element list stays for the rebuild.
    if (all && declaration_) {
        declaration_->Release();
        declaration_ = nullptr;
    }
}

void VertexDeclarationD3D9::onDeviceReset() {
    // Skips declarations that still have their object and those for which create was never called.
    if (!declaration_ && !d3dElements_.empty()) createFromKept(u"hw3d::VertexDeclarationD3D9::_onDeviceReset");
}

}  // namespace hw3d
