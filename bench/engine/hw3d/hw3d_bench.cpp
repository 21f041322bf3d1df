// The layer's per-draw paths on the null device: a material's apply plus
// drawMesh of 200 unlit meshes against 200 bare device draws, a filtered
// alpha word that did not change against a plain compare, and loading the
// built-in shader library against copying its block.
#include "engine/hw3d/manager.h"
#include "engine/hw3d/mesh_draw.h"
#include "engine/hw3d/vertex_buffers.h"
#include "engine/hw3d/vertex_declaration.h"
#include "engine/zv/log.h"

#include "platform/d3d9/null_device.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace hw3d;
using namespace platform;

// A stand-alone manager on the null device, inside a frame.
struct Scene {
    // Builds what drawMesh needs: a manager, a vertex declaration, a mesh buffer and a tree of one
    // node. The order matters: instance() is fetched after Manager::init, the declaration and
    // buffer are created once initRender has run, and the frame is opened only when the scene is
    // complete. A benchmark that makes a Scene therefore starts inside an open, cleared frame.
    Scene() {
        zv::setLogLevel(zv::LOG_FATAL, nullptr);
        d3d9null::reset();
        Manager::init(64, 64);
        m = ManagerImpWinDx9::instance();
        initHw3dParam param;
        param.width = param.height = 64;
        param.colorFormat = 1;
        m->init();
        m->initRender(param);
        decl = std::make_unique<VertexDeclarationD3D9>();
        decl->addElement(1, 0, 0);
        decl->create();
        buffer = std::make_unique<MeshBufferDx>();
        // The buffer gets the declaration as a raw pointer, so decl has to outlive it; the
        // destructor resets them in that order.
        buffer->init(3, 1, decl.get());
        mesh.buffer = buffer.get();
        record.textures = &textures;
        tree.root = &root;
        root.tree = &tree;
        // The members point at one another by address, so a Scene has to stay where it was built.
        // The unique_ptr members and the declared destructor already rule out copying and moving.
        node = MeshNode{&root, &mesh, &record};
        m->beginRender();
        m->getRenderTarget()->clear(CLEAR_COLOUR | CLEAR_DEPTH);
    }
    ~Scene() {
        // Closes the frame the constructor opened before the buffers drawn in it are destroyed.
        m->endRender();
        // The mesh's buffers go before the manager, which would report them.
        buffer.reset();
        decl.reset();
        Manager::term();
    }
    // Borrowed from instance(), not owned; it must not be used after Manager::term().
    ManagerImpWinDx9* m = nullptr;
    std::unique_ptr<VertexDeclarationD3D9> decl;
    std::unique_ptr<MeshBufferDx> buffer;
    MeshData mesh;
    TextureSet textures;
    ObjectMaterialRecord record;
    TransformTree tree;
    TransformNode root;
    MeshNode node;
};

void BM_DrawMesh200Unlit(benchmark::State& state) {
    Scene s;
    for (auto _ : state) {
        // One node is drawn 200 times, so this measures repeated draws of one mesh and material,
        // not changes between them.
        for (int i = 0; i < 200; ++i) s.m->drawMesh(s.node, nullptr, nullptr, 0);
        d3d9null::call_log().clear();
    }
}
BENCHMARK(BM_DrawMesh200Unlit);

void BM_RawDraws200(benchmark::State& state) {
    Scene s;
    IDirect3DDevice9* d = s.m->device();
    for (auto _ : state) {
        // Goes straight to the device, past the manager, with three vertices and one triangle per
        // call.
        for (int i = 0; i < 200; ++i) d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 1);
        d3d9null::call_log().clear();
    }
}
BENCHMARK(BM_RawDraws200);

void BM_SetAlphaWordUnchanged(benchmark::State& state) {
    Scene s;
    // Puts A2 in force first, so every timed setAlphaWord call asks for the word already set.
    s.m->applyAlphaWord(ManagerImpWinDx9::A2);
    for (auto _ : state) {
        s.m->setAlphaWord(ManagerImpWinDx9::A2);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SetAlphaWordUnchanged);

void BM_PlainCompare(benchmark::State& state) {
    std::uint32_t current = ManagerImpWinDx9::A2, wanted = ManagerImpWinDx9::A2;
    for (auto _ : state) {
        // Makes the compiler treat current as possibly changed; otherwise it could work out the
        // comparison once and leave the loop empty.
        benchmark::DoNotOptimize(current);
        bool differs = current != wanted;
        benchmark::DoNotOptimize(differs);
    }
}
BENCHMARK(BM_PlainCompare);

void BM_LibraryLoad(benchmark::State& state) {
    Scene s;
    const std::vector<std::uint8_t>& block = embeddedShaderLibrary();
    for (auto _ : state) {
        // Every load starts from an emptied library; the clearing is part of the time.
        s.m->shaderLibrary().clear();
        s.m->shaderLibrary().load(block.data(), static_cast<std::uint32_t>(block.size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(block.size()));
}
BENCHMARK(BM_LibraryLoad);

void BM_LibraryMemcpy(benchmark::State& state) {
    const std::vector<std::uint8_t>& block = embeddedShaderLibrary();
    // Allocated before the loop, so only the copy is timed.
    std::vector<std::uint8_t> copy(block.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), block.data(), block.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(block.size()));
}
BENCHMARK(BM_LibraryMemcpy);

}  // namespace
