// The hw3d layer's vertex declarations: an element list with its stride,
// and on Direct3D 9 the device declaration built from it, released when the
// device is lost with everything released and made again from the kept
// element array at reset.
//
// Element types: 0 two floats, 1 three floats, 2 four floats, 3 two shorts,
// 4 four shorts, 5 a packed colour (other values add no bytes). Usages: 0
// position, 1 blend weight, 2 blend indices, 3 normal, 4 texture coordinate,
// 5 tangent, 6 binormal, 7 transformed position, 8 colour, 9 fog.
#pragma once

#include "engine/hw3d/focus.h"
#include "engine/zv/list.h"

#include "platform/d3d9/d3d9.h"

#include <cstdint>
#include <vector>

namespace hw3d {

class VertexDeclaration : public zv::ListNode<VertexDeclaration>, public IHW3DFocus {
public:
    static constexpr std::uint32_t kMaxElements = 32;
    struct Element {
        std::uint32_t offset;
        std::uint32_t type;
        std::uint32_t usage;
        std::uint32_t usageIndex;
    };
    // A record of a declaration table; the table ends with marker 0xFFFFFFFF.
    struct Record {
        std::uint32_t marker;
        std::uint32_t type;
        std::uint32_t usage;
        std::uint32_t usageIndex;
    };

    VertexDeclaration() = default;
    // Adds the elements of a table up to its end record.
    explicit VertexDeclaration(const Record* table);

    // Appends an element at the current stride; the stride grows by the
    // type's size even past 32 elements, which are no longer stored.
    void addElement(std::uint32_t type, std::uint32_t usage, std::uint32_t usageIndex);
    // Same stride, same element count and every element equal.
    bool equals(const VertexDeclaration& other) const;

    std::uint32_t stride() const { return stride_; }
    std::uint32_t elementCount() const { return count_; }
    const Element& element(std::uint32_t i) const { return elements_[i]; }

    static std::uint32_t typeSize(std::uint32_t type);

    // A plain element list holds nothing on the device.
    void onDeviceLost(bool) override {}
    void onDeviceReset() override {}

private:
    std::uint32_t stride_ = 0;
    Element elements_[kMaxElements] = {};
    std::uint32_t count_ = 0;
};

class VertexDeclarationD3D9 : public VertexDeclaration {
public:
    using VertexDeclaration::VertexDeclaration;
    ~VertexDeclarationD3D9() override;

    // Builds the device declaration; false (logged) when it exists already
    // or the device refuses.
    bool create();
    // Makes it the device's declaration; false (logged) when not created.
    bool select();
    void onDeviceLost(bool all) override;
    void onDeviceReset() override;

    platform::IDirect3DVertexDeclaration9* d3d() const { return declaration_; }
    const std::vector<platform::D3DVERTEXELEMENT9>& d3dElements() const { return d3dElements_; }

private:
    bool createFromKept(const char16_t* function);
    platform::IDirect3DVertexDeclaration9* declaration_ = nullptr;
    std::vector<platform::D3DVERTEXELEMENT9> d3dElements_;
};

}  // namespace hw3d
