// The shader-constant cache, vertex declarations, index buffers, static
// vertex buffers and mesh buffers of the hw3d layer on the null device.
#include "engine/hw3d/buffers.h"
#include "engine/hw3d/focus.h"
#include "engine/hw3d/index_buffer.h"
#include "engine/hw3d/manager.h"
#include "engine/hw3d/shaders_manager.h"
#include "engine/hw3d/vertex_buffers.h"
#include "engine/hw3d/vertex_declaration.h"
#include "tests/engine/hw3d/null_device_support.h"
#include "tests/engine/input/log_capture.h"

#include "platform/d3d9/null_device.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace hw3d;
using namespace platform;
namespace null = platform::d3d9null;

namespace {

// Checks the constant cache, declarations and buffers by their results and by what reaches the
// device: call log lines, shader constants and buffer bytes read back. Setup hands a null device
// to the manager, takes the cache from it and clears the call log, so each test counts from zero
// and clears again where it compares single steps. Refusals show as null or false results or as
// captured log records. Teardown ends the manager first, since the fixture releases the device and
// the Direct3D object only afterwards.
class Hw3dBuffers : public ::testing::Test {
protected:
    void SetUp() override {
        zv::setLogLevel(zv::LOG_DEBUG, nullptr);
        hw3d_test::createNullDevice(d3d, device);
        // A fatal assertion inside the helper only leaves the helper, so setup has to stop here
        // itself or it would go on without a device.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(Manager::init_d3d9(d3d, device));
        cache = ManagerImpWinDx9::instance()->shaderCache();
        ASSERT_EQ(hw3d2::ShadersManager::instance(), cache);
        null::call_log().clear();
    }
    void TearDown() override {
        Manager::term();
        Manager::term_d3d9();
        device->Release();
        d3d->Release();
    }
    static std::vector<std::string> linesStarting(const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& l : null::call_log())
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    hw3d2::ShadersManagerD3D9* cache = nullptr;
    testing_support::LogCapture log;
};

// Makes n registers whose components all differ, so a swapped or shifted one shows: registers(2,
// 7) gives 7, 7.25, 7.5, 7.75 and then 8 to 8.75. Quarter steps are exact in a float, which allows
// comparing with EXPECT_EQ.
std::vector<hw3d2::float4> registers(int n, float base) {
    std::vector<hw3d2::float4> v;
    for (int i = 0; i < n; ++i) v.push_back({base + i, base + i + 0.25f, base + i + 0.5f, base + i + 0.75f});
    return v;
}

TEST_F(Hw3dBuffers, ConstantRangesReachingRegister255AreRefused) {
    struct Case {
        std::uint32_t block, first;
        std::int32_t count;
        bool accepted;
    };
    // A range is accepted while first + count is at most 255: 250 + 5 passes, 250 + 6 = 256 does
    // not, and 254 is the last register that can be written. Block 5 is refused whatever the
    // range, as the blocks run from 0 to 4.
    const Case cases[] = {{0, 250, 6, false}, {0, 250, 5, true}, {5, 0, 1, false}, {4, 0, 255, true},
                          {4, 1, 255, false}, {2, 254, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.block << ", " << c.first << ", " << c.count);
        log.records.clear();
        // Empties the dirty range left by the case before; otherwise the refused {4, 1, 255} would
        // still see the range written by {4, 0, 255}.
        cache->commit();
        const auto values = registers(c.count, 7.0f);
        cache->setRegisters(c.block, c.first, values.data(), c.count);
        EXPECT_EQ(log.has(zv::LOG_ERROR, u"HW3D", u"invalid parameter"), !c.accepted);
        if (c.block < 5) {
            // An empty dirty range has its low end above its high end, so this comparison tells
            // whether anything was recorded.
            EXPECT_EQ(cache->dirtyLow(c.block) <= cache->dirtyHigh(c.block), c.accepted);
            if (c.accepted) {
                EXPECT_EQ(cache->dirtyLow(c.block), c.first);
                EXPECT_EQ(cache->dirtyHigh(c.block), c.first + c.count - 1);
                EXPECT_EQ(cache->cached(c.block, c.first + c.count - 1).w, values.back().w);
            }
        }
    }
}

TEST_F(Hw3dBuffers, CommitUploadsOneRangePerShaderKind) {
    const auto a = registers(1, 1.0f);
    const auto b = registers(1, 2.0f);
    cache->setRegisters(0, 3, a.data(), 1);
    cache->setRegisters(0, 40, b.data(), 1);
    cache->setRegisters(4, 10, b.data(), 1);
    cache->setRegisters(1, 0, a.data(), 1);
    // Blocks 1 and 3 are written as well, yet add nothing to the uploads expected below: block 0
    // feeds the vertex shader and block 4 the pixel shader.
    cache->setRegisters(3, 0, a.data(), 1);
    cache->commit();
    // The two writes are merged into one span from 3 to 40, 40 - 3 + 1 = 38 registers, so the
    // untouched ones between them are sent along.
    EXPECT_EQ(linesStarting("SetVertexShaderConstantF"),
              (std::vector<std::string>{"SetVertexShaderConstantF(3, 38)"}));
    EXPECT_EQ(linesStarting("SetPixelShaderConstantF"),
              (std::vector<std::string>{"SetPixelShaderConstantF(10, 1)"}));
    const float* vs = null::shader_constants(device, false);
    // The constants are a flat array of four floats per register: index 13 is y of register 3, and
    // index 163 is w of register 40.
    EXPECT_EQ(vs[3 * 4 + 1], 1.25f);
    EXPECT_EQ(vs[40 * 4 + 3], 2.75f);

    // Nothing written: nothing sent. The same values again: sent again.
    null::call_log().clear();
    cache->commit();
    EXPECT_TRUE(null::call_log().empty());
    cache->setRegisters(0, 40, b.data(), 1);
    cache->commit();
    EXPECT_EQ(linesStarting("SetVertexShaderConstantF"),
              (std::vector<std::string>{"SetVertexShaderConstantF(40, 1)"}));
}

TEST_F(Hw3dBuffers, ANaNConstantReplacesTheCachedValue) {
    const hw3d2::float4 nan{std::numeric_limits<float>::quiet_NaN(), 0, 0, 0};
    cache->setRegisters(0, 0, &nan, 1);
    // NaN is unequal even to itself, so EXPECT_EQ could not confirm it.
    EXPECT_TRUE(std::isnan(cache->cached(0, 0).x));
    const hw3d2::float4 one{1, 0, 0, 0};
    cache->setRegisters(0, 0, &one, 1);
    EXPECT_EQ(cache->cached(0, 0).x, 1.0f);
}

TEST_F(Hw3dBuffers, DeclarationStrideAndElements) {
    VertexDeclaration d;
    for (int i = 0; i < 32; ++i) d.addElement(5, 8, 0);
    EXPECT_EQ(d.stride(), 128u);
    d.addElement(2, 4, 1);
    // The list stops at 32 elements, but the 33rd still adds its 16 bytes to the stride: 32 * 4 +
    // 16 = 144.
    EXPECT_EQ(d.elementCount(), 32u);
    EXPECT_EQ(d.stride(), 144u);

    // The last three fields of a record match the arguments of addElement, and a first field of
    // 0xFFFFFFFF ends the table. The sizes are 12, 4 and 8 bytes, so the stride is 24 and element
    // 2 starts at 16.
    const VertexDeclaration::Record table[] = {{0, 1, 0, 0}, {0, 5, 8, 0}, {0, 0, 4, 0}, {0xFFFFFFFFu, 0, 0, 0}};
    VertexDeclaration fromTable(table);
    VertexDeclaration built;
    built.addElement(1, 0, 0);
    built.addElement(5, 8, 0);
    built.addElement(0, 4, 0);
    EXPECT_EQ(fromTable.stride(), 24u);
    EXPECT_EQ(fromTable.element(2).offset, 16u);
    EXPECT_TRUE(fromTable.equals(built));
    built.addElement(9, 0, 0);  // an unknown type: no bytes, one more element
    EXPECT_EQ(built.stride(), 24u);
    // The strides agree here, so equality has to look at the elements and not only at the size.
    EXPECT_FALSE(fromTable.equals(built));
}

TEST_F(Hw3dBuffers, DeviceDeclarationFollowsLossWithReleaseOnly) {
    VertexDeclarationD3D9 d;
    d.addElement(1, 0, 0);
    d.addElement(5, 8, 0);
    d.addElement(4, 4, 2);
    EXPECT_FALSE(d.select());
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"HW3D", u"declaration not created"));
    ASSERT_TRUE(d.create());
    const auto& e = d.d3dElements();
    // Three elements and the end marker, which Direct3D recognises by stream 0xFF.
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].Type, D3DDECLTYPE_FLOAT3);
    EXPECT_EQ(e[1].Type, D3DDECLTYPE_D3DCOLOR);
    EXPECT_EQ(e[1].Usage, D3DDECLUSAGE_COLOR);
    EXPECT_EQ(e[2].Type, D3DDECLTYPE_SHORT4);
    EXPECT_EQ(e[2].Usage, D3DDECLUSAGE_TEXCOORD);
    EXPECT_EQ(e[2].UsageIndex, 2);
    EXPECT_EQ(e[2].Offset, 16);
    EXPECT_EQ(e[3].Stream, 0xFF);
    EXPECT_FALSE(d.create());
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"HW3D", u"declaration already created"));

    IDirect3DVertexDeclaration9* before = d.d3d();
    // Only a loss announced with true drops the device object; with false the same pointer stays.
    // The elements outlive both, so the reset can create the declaration again without another
    // create().
    broadcastDeviceLost(false);
    EXPECT_EQ(d.d3d(), before);
    broadcastDeviceLost(true);
    EXPECT_EQ(d.d3d(), nullptr);
    broadcastDeviceReset();
    ASSERT_NE(d.d3d(), nullptr);
    EXPECT_TRUE(d.select());
    // Counted over the whole test, so this also shows that the refused select() at the top sent
    // nothing to the device.
    EXPECT_EQ(null::count_calls("SetVertexDeclaration"), 1);
}

TEST_F(Hw3dBuffers, IndexBufferUploadsTheLockedRange) {
    struct Case {
        const char* what;
        bool dynamic;
        std::uint32_t first, count, flags;
        bool result;
        const char* lockLine;  // the device lock of the unlock, or null for none
    };
    // The lock flags depend on the kind of buffer and the start: 0x2000 (discard) for a dynamic
    // buffer locked from 0, 0x1000 (no overwrite) for one locked further in, and neither for a
    // static one. 0x800 (no system lock) is added in all three. A read-only lock has nothing to
    // upload, so unlock() answers false.
    const Case cases[] = {
        {"dynamic at 0", true, 0, 3, 0, true, "0x2800)"},
        {"dynamic later", true, 3, 3, 0, true, "0x1800)"},
        {"static", false, 2, 2, 0, true, "0x800)"},
        {"read-only", true, 0, 6, D3DLOCK_READONLY, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IndexBufferD3D9 ib(6, c.dynamic, false);
        null::call_log().clear();
        auto* p = static_cast<std::uint16_t*>(ib.lock(c.first, c.count, c.flags));
        ASSERT_NE(p, nullptr);
        for (std::uint32_t i = 0; i < c.count; ++i) p[i] = static_cast<std::uint16_t>(100 + i);
        EXPECT_EQ(null::count_calls("Lock"), 0);  // locks stay in system memory
        EXPECT_EQ(ib.unlock(), c.result);
        const auto locks = linesStarting("Lock");
        if (!c.lockLine) {
            EXPECT_TRUE(locks.empty());
            continue;
        }
        ASSERT_EQ(locks.size(), 1u);
        // The device lock counts in bytes, two per 16-bit index: "dynamic later" locks 3 indices
        // from 3, so offset 6 and size 6.
        EXPECT_EQ(locks[0], "Lock(" + null::name_of(ib.d3d()) + ", " + std::to_string(c.first * 2) + ", " +
                                std::to_string(c.count * 2) + ", " + c.lockLine);
        const auto bytes = null::read_back(ib.d3d());
        std::uint16_t first;
        std::memcpy(&first, &bytes[c.first * 2], 2);
        EXPECT_EQ(first, 100);
    }
}

TEST_F(Hw3dBuffers, IndexBufferLockPastTheEndAnswersNull) {
    IndexBufferD3D9 ib(6, false, true);
    EXPECT_EQ(ib.elementSize(), 4u);
    // 4 + 3 = 7 passes the end of 6 indices, while 4 + 2 = 6 just fits.
    EXPECT_EQ(ib.lock(4, 3, 0), nullptr);
    EXPECT_EQ(ib.shadow(), nullptr);  // nothing recorded, nothing allocated
    EXPECT_NE(ib.lock(4, 2, 0), nullptr);
}

TEST_F(Hw3dBuffers, IndexBuffersAcrossLossAndVideoMemoryExhaustion) {
    IndexBufferD3D9 plain(4, true, false);
    auto* p = static_cast<std::uint16_t*>(plain.lock(0, 4, 0));
    p[0] = 7;
    p[3] = 9;
    plain.unlock();

    // The next creation fails for lack of video memory, and the constructor then falls back to the
    // managed pool. The dynamic flag has to go as well, because Direct3D 9 does not allow it for
    // managed resources.
    null::fail_next("CreateIndexBuffer", D3DERR_OUTOFVIDEOMEMORY);
    IndexBufferD3D9 managed(4, true, false);
    ASSERT_NE(managed.d3d(), nullptr);
    EXPECT_EQ(managed.pool(), D3DPOOL_MANAGED);
    EXPECT_EQ(managed.usage() & D3DUSAGE_DYNAMIC, 0u);

    IDirect3DIndexBuffer9* kept = managed.d3d();
    EXPECT_FALSE(managed.term(false));  // a plain loss keeps a managed buffer
    broadcastDeviceLost(false);
    // The buffer outside the managed pool is released on a loss and filled again after the reset
    // with the indices written earlier. As 16-bit little-endian values, indices 0 and 3 lie at
    // bytes 0 and 6.
    EXPECT_EQ(plain.d3d(), nullptr);
    EXPECT_EQ(managed.d3d(), kept);
    broadcastDeviceReset();
    ASSERT_NE(plain.d3d(), nullptr);
    const auto bytes = null::read_back(plain.d3d());
    ASSERT_EQ(bytes.size(), 8u);
    EXPECT_EQ(bytes[0], 7);
    EXPECT_EQ(bytes[6], 9);

    IndexBuffer* copy = plain.clone();
    EXPECT_EQ(null::read_back(static_cast<IndexBufferD3D9*>(copy)->d3d()), bytes);
    // The caller owns the clone.
    delete copy;
}

TEST_F(Hw3dBuffers, QuadListsDrawInBatchesOf512) {
    VertexDeclarationD3D9 decl;
    decl.addElement(1, 0, 0);
    ASSERT_TRUE(decl.create());
    struct Case {
        std::uint32_t quads;
        std::vector<std::string> draws;
    };
    // A batch of 512 quads is 2048 vertices and 1024 triangles. Quad 513 goes into a second draw
    // with base vertex 2048, so the same indices from 0 serve again and need not reach past 2047.
    const Case cases[] = {
        {512, {"DrawIndexedPrimitive(4, 0, 0, 2048, 0, 1024)"}},
        {513, {"DrawIndexedPrimitive(4, 0, 0, 2048, 0, 1024)", "DrawIndexedPrimitive(4, 2048, 0, 4, 0, 2)"}},
    };
    device->BeginScene();
    for (const Case& c : cases) {
        StaticVertexBuffer vb;
        ASSERT_TRUE(vb.create(4 * c.quads, &decl, false));
        null::call_log().clear();
        ManagerImpWinDx9::instance()->primitivesDrawn = 0;
        vb.draw(kPrimitiveQuadList, 0, c.quads);
        EXPECT_EQ(linesStarting("DrawIndexedPrimitive"), c.draws);
        // The counter is in triangles, two per quad: 513 quads make 1026.
        EXPECT_EQ(ManagerImpWinDx9::instance()->primitivesDrawn, 2 * c.quads);
    }
    device->EndScene();
    // The shared quad indices: quad 1 is (4, 5, 6) and (6, 5, 7).
    auto* quads = static_cast<IndexBufferD3D9*>(ManagerImpWinDx9::instance()->quadIndexBuffer());
    const auto bytes = null::read_back(quads->d3d());
    // Six 16-bit indices make 12 bytes per quad, so quad 1 starts at byte 12.
    ASSERT_EQ(bytes.size(), 512u * 12u);
    std::uint16_t q1[6];
    std::memcpy(q1, &bytes[12], sizeof q1);
    EXPECT_EQ(std::vector<std::uint16_t>(q1, q1 + 6), (std::vector<std::uint16_t>{4, 5, 6, 6, 5, 7}));
}

TEST_F(Hw3dBuffers, DynamicVertexBufferDiscardsOncePerFrame) {
    VertexDeclarationD3D9 decl;
    decl.addElement(0, 4, 0);
    StaticVertexBuffer vb;
    ASSERT_TRUE(vb.create(16, &decl, true));
    const char* expected[] = {"0x2000)", "0x1000)", "0x2000)"};
    for (int i = 0; i < 3; ++i) {
        // Raising the frame number makes the next lock count as the first of a new frame. The
        // first lock of a frame discards the old contents (0x2000); a second one in the same frame
        // must not overwrite (0x1000), as earlier draws may still read the buffer.
        if (i == 2) ++ManagerImpWinDx9::instance()->frameNumber;
        null::call_log().clear();
        ASSERT_NE(vb.lock(), nullptr);
        vb.unlock();
        const auto locks = linesStarting("Lock");
        ASSERT_EQ(locks.size(), 1u);
        EXPECT_NE(locks[0].find(expected[i]), std::string::npos) << locks[0];
    }
}

TEST_F(Hw3dBuffers, MeshBufferOfFourVerticesAndTwoTriangles) {
    VertexDeclarationD3D9 decl;
    decl.addElement(1, 0, 0);
    decl.addElement(0, 4, 0);
    ASSERT_TRUE(decl.create());
    MeshBufferDx mesh;
    ASSERT_TRUE(mesh.init(4, 2, &decl));
    // 2 triangles * 3 indices * 2 bytes = 12, and 4 vertices of 12 + 8 = 20 bytes make 80.
    EXPECT_EQ(mesh.indexBytes(), 12u);
    EXPECT_EQ(mesh.vertexBytes(), 80u);
    EXPECT_EQ(mesh.getTriangleCount(), 2u);
    auto* idx = static_cast<std::uint16_t*>(mesh.lockIndices());
    ASSERT_NE(idx, nullptr);
    const std::uint16_t tris[6] = {0, 1, 2, 2, 1, 3};
    std::memcpy(idx, tris, sizeof tris);
    mesh.unlockIndices();

    device->BeginScene();
    null::call_log().clear();
    mesh.draw();
    // Draws one triangle starting at triangle 1, so at index 3, with the vertices counted from
    // vertex 2: the stream is set at byte 2 * 20 = 40 instead of using a base vertex.
    mesh.drawSubset(1, 1, 2);
    device->EndScene();
    EXPECT_EQ(linesStarting("DrawIndexedPrimitive"),
              (std::vector<std::string>{"DrawIndexedPrimitive(4, 0, 0, 4, 0, 2)",
                                        "DrawIndexedPrimitive(4, 0, 0, 4, 3, 1)"}));
    const auto streams = linesStarting("SetStreamSource");
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_NE(streams[1].find(", 40, 20)"), std::string::npos) << streams[1];

    MeshBufferDx flat;
    // A mesh without triangles is valid, but it has no indices to lock, so callers must expect
    // null there.
    ASSERT_TRUE(flat.init(3, 0, &decl));
    EXPECT_EQ(flat.getTriangleCount(), 0u);
    EXPECT_EQ(flat.lockIndices(), nullptr);
}

}  // namespace
