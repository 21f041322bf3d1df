// A sphere drawn through drawMesh on the OpenGL renderer (Mesa's llvmpipe)
// at 128 x 128, lit by a grey ambient light and a white directional light
// shining along −x: the picture is checked by its invariants (the lit side
// brighter, mirror symmetry about the light's axis, the clear colour around
// it), the screenshot's TGA equals the read-back, and a shadow pass into a
// 'DF16' depth target draws.
#include "engine/hw3d/manager.h"
#include "engine/hw3d/mesh_draw.h"
#include "engine/hw3d/vertex_buffers.h"
#include "engine/hw3d/vertex_declaration.h"
#include "engine/zv/file_manager.h"
#include "platform/d3d9_base/d3dx_math.h"
#include "platform/d3d9_gl/gl_device.h"
#include "tests/engine/input/log_capture.h"
#include "tests/platform/d3d9_gl/gl_required.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace hw3d_sphere_picture {

namespace d3d9gl = platform::d3d9gl;
using namespace platform;
using namespace hw3d;

constexpr int kSize = 128;

// SetUp builds one lit unit sphere, its camera and two lights, and each test then draws it with
// drawMesh. The scene records link to one another by raw pointers into the fixture, so these
// members must stay alive and in place for as long as a test draws.
class Hw3dSpherePictureGl : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here leaves SetUp early, but gtest still runs TearDown, which is why TearDown
        // first asks whether the device layer is installed.
        ULM_INSTALL_GL_OR_SKIP();
        zv::setLogLevel(zv::LOG_WARNING, nullptr);
        ASSERT_TRUE(Manager::init(kSize, kSize));
        m = ManagerImpWinDx9::instance();
        initHw3dParam param;
        param.width = param.height = kSize;
        param.colorFormat = 1;
        param.depthFormat = 4;
        ASSERT_TRUE(m->init());
        ASSERT_TRUE(m->initRender(param));

        decl = std::make_unique<VertexDeclarationD3D9>();
        decl->addElement(1, 0, 0);  // the layer's codes: three floats, position
        decl->addElement(1, 3, 0);  // three floats, normal
        ASSERT_TRUE(decl->create());
        // Both loops run to their bound inclusive, giving 25 x 33 = 825 vertices. Column 32
        // repeats column 0's position, so the last quads of a ring close the seam without wrapping
        // the index.
        constexpr int rings = 24, segments = 32;
        std::vector<float> v;
        for (int r = 0; r <= rings; ++r)
            for (int s = 0; s <= segments; ++s) {
                const float theta = 3.14159265f * static_cast<float>(r) / rings;
                const float phi = 2.0f * 3.14159265f * static_cast<float>(s) / segments;
                const float x = std::sin(theta) * std::cos(phi), y = std::cos(theta), z = std::sin(theta) * std::sin(phi);
                // On a unit sphere about the origin the normal equals the position, so the same
                // three values go in twice, in the order the declaration lists them.
                v.insert(v.end(), {x, y, z, x, y, z});
            }
        std::vector<std::uint16_t> idx;
        // A row holds segments + 1 vertices, so at(1, 0) is 33 and the largest index, at(24, 32),
        // is 824, well within 16 bits.
        const auto at = [](int r, int s) { return static_cast<std::uint16_t>(r * (segments + 1) + s); };
        // Each quad is split along the diagonal from (r, s + 1) to (r + 1, s), which makes 24 x 32
        // x 2 = 1536 triangles. In the first and last ring one triangle of each pair collapses at
        // the pole but still counts.
        for (int r = 0; r < rings; ++r)
            for (int s = 0; s < segments; ++s)
                idx.insert(idx.end(), {at(r, s), at(r, s + 1), at(r + 1, s), at(r, s + 1), at(r + 1, s + 1), at(r + 1, s)});
        buffer = std::make_unique<MeshBufferDx>();
        // The sizes are passed as vertices (six floats each) and triangles (three indices each),
        // not as floats and indices.
        ASSERT_TRUE(buffer->init(static_cast<std::uint32_t>(v.size() / 6), static_cast<std::uint32_t>(idx.size() / 3),
                                 decl.get()));
        std::memcpy(buffer->lockVertices(), v.data(), v.size() * sizeof(float));
        buffer->unlockVertices();
        std::memcpy(buffer->lockIndices(), idx.data(), idx.size() * 2);
        buffer->unlockIndices();
        mesh.buffer = buffer.get();
        mesh.lit = true;
        record.textures = &textures;
        tree.root = &root;
        root.tree = &tree;
        node = MeshNode{&root, &mesh, &record};
        // With culling off the sphere shows whichever way its triangles wind.
        m->setCullMode(D3DCULL_NONE);

        D3DXMATRIX view, projection;
        // The eye looks along +z in a left-handed view, so +x is to the right in the picture. The
        // outline's half-width is 1 / sqrt(3.2² − 1) = 0.329 against tan(0.4) = 0.423, or about 50
        // of the 64 pixels from centre to border.
        const D3DXVECTOR3 eye{0, 0, -3.2f}, look{0, 0, 0}, up{0, 1, 0};
        D3DXMatrixLookAtLH(&view, &eye, &look, &up);
        D3DXMatrixPerspectiveFovLH(&projection, 0.8f, 1.0f, 0.5f, 20.0f);
        m->setViewProjection(view.f, projection.f);

        ambient.type = 0;
        ambient.ambient[0] = ambient.ambient[1] = ambient.ambient[2] = 0.2f;
        sun.type = 1;
        sun.falloff = 0;
        sun.ambient[0] = sun.ambient[1] = sun.ambient[2] = 0.3f;
        sun.diffuse[0] = sun.diffuse[1] = sun.diffuse[2] = 0.6f;
        // Travelling along −x: row 2 and column 2 of its view both say so.
        const float rotation[16] = {0, 0, -1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1};
        std::memcpy(sun.view, rotation, sizeof rotation);
    }
    void TearDown() override {
        if (!d3d9gl::Installed()) return;
        // A failed assertion can leave a test in mid-frame, so the frame is closed before anything
        // it draws with is freed.
        if (m && m->inFrame) m->endRender();
        // The buffer goes before the declaration it was initialised with, and both go before the
        // manager is terminated.
        buffer.reset();
        decl.reset();
        Manager::term();
        d3d9gl::Uninstall();
    }
    std::uint32_t pixel(const std::vector<std::uint8_t>& bytes, int x, int y) const {
        std::uint32_t c = 0;
        // Rows are pitch bytes apart, which may exceed width x 4. The copy reads four bytes
        // without relying on their alignment.
        std::memcpy(&c, &bytes[static_cast<std::size_t>(y) * pitch + static_cast<std::size_t>(x) * 4], 4);
        return c;
    }
    static int luma(std::uint32_t c) {
        // Weights 3, 6 and 1 over 10 keep the result within 0 to 255. The cast to int comes first
        // so that callers can subtract two results and get a negative one.
        return static_cast<int>(((c >> 16) & 255) * 3 + ((c >> 8) & 255) * 6 + (c & 255)) / 10;
    }

    ManagerImpWinDx9* m = nullptr;
    std::unique_ptr<VertexDeclarationD3D9> decl;
    std::unique_ptr<MeshBufferDx> buffer;
    MeshData mesh;
    TextureSet textures;
    ObjectMaterialRecord record;
    TransformTree tree;
    TransformNode root;
    MeshNode node;
    LightRecord ambient, sun;
    // Filled in by lockPixels and then used by pixel(), so a picture must be locked before its
    // pixels are looked up.
    std::uint32_t pitch = 0;
    testing_support::LogCapture log;
};

TEST_F(Hw3dSpherePictureGl, TheLitSideIsBrighterAndThePictureIsSymmetric) {
    RenderTargetDx* main = m->getRenderTarget();
    const std::uint32_t clear = 0xFF402010u;  // red 0x10, green 0x20, blue 0x40
    main->setClearColor(clear);
    m->beginRender();
    main->select(0, true);
    main->clear(CLEAR_COLOUR | CLEAR_DEPTH);
    const LightContext lights[2] = {{&ambient}, {&sun}};
    m->drawMesh(node, nullptr, lights, 2);
    m->endRender();

    const auto* bits = static_cast<const std::uint8_t*>(main->lockPixels(pitch));
    ASSERT_NE(bits, nullptr);
    // The pixels are copied while the lock is held, since the pointer is not to be used after
    // unlockPixels.
    const std::vector<std::uint8_t> picture(bits, bits + static_cast<std::size_t>(pitch) * kSize);
    main->unlockPixels();

    const std::uint32_t background = 0xFF102040u;  // as D3DCOLOR: A, R, G, B
    // The corners lie about 90 pixels from the centre, far outside the disc. Alpha is masked off,
    // so only the colour has to match.
    for (auto [x, y] : {std::pair{0, 0}, {kSize - 1, 0}, {0, kSize - 1}, {kSize - 1, kSize - 1}})
        EXPECT_EQ(pixel(picture, x, y) & 0xFFFFFFu, background & 0xFFFFFFu) << x << "," << y;
    // Columns 94 and 34 are both inside the disc. Light travelling along −x strikes the +x side,
    // hence the right one is the lit one; the far side still gets the ambient terms and so must
    // not be black.
    const int lit = luma(pixel(picture, 64 + 30, 64)), far = luma(pixel(picture, 64 - 30, 64));
    EXPECT_GT(lit, far + 40) << "lit " << lit << ", far side " << far;
    EXPECT_GT(far, 0);
    // Mirror symmetry about the light's axis (the horizontal line through
    // the centre; rows 63 and 64 straddle it) inside the disc, whose edge
    // (about 50 pixels out) rasterises a pixel apart above and below.
    int worst = 0, compared = 0;
    // d counts rows outwards from the axis: d = 0 pairs rows 63 and 64, d = 43 pairs rows 20 and
    // 107.
    for (int d = 0; d < 44; ++d)
        for (int x = 20; x < 108; x += 2) {
            const float dx = static_cast<float>(x) - 63.5f, dy = static_cast<float>(d) + 0.5f;
            if (dx * dx + dy * dy > 44.0f * 44.0f) continue;
            worst = std::max(worst, std::abs(luma(pixel(picture, x, 63 - d)) - luma(pixel(picture, x, 64 + d))));
            ++compared;
        }
    // Guards against the loop passing because it compared almost nothing; the radius of 44 leaves
    // roughly 1500 pairs.
    EXPECT_GT(compared, 1000);
    EXPECT_LE(worst, 8);
    // Across the axis (left against right) it is not symmetric: the light.
    EXPECT_NE(luma(pixel(picture, 64 - 20, 64)), luma(pixel(picture, 64 + 19, 64)));

    // The screenshot is the read-back.
    const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / "ulm_hw3d_sphere";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(zv::FileManager::_init());
    const std::string path = (folder / "shot.tga").string();
    EXPECT_TRUE(m->saveScreenshot(std::u16string(path.begin(), path.end()).c_str()));
    zv::FileManager::_shutdown();
    std::ifstream in(folder / "shot.tga", std::ios::binary);
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    // An 18-byte TGA header followed by 128 x 128 pixels of four bytes, 65554 bytes in all.
    ASSERT_EQ(file.size(), 18u + kSize * kSize * 4);
    // The image descriptor: 8 alpha bits plus the top-left origin bit (0x20), so the file's rows
    // run downwards like the read-back's.
    EXPECT_EQ(file[17], 0x28);
    // Compared row by row because the file packs its rows tightly while the read-back spaces them
    // by pitch.
    for (int y = 0; y < kSize; ++y)
        ASSERT_EQ(0, std::memcmp(&file[18 + static_cast<std::size_t>(y) * kSize * 4],
                                 &picture[static_cast<std::size_t>(y) * pitch], kSize * 4))
            << "row " << y;
    // The copy has to be taken before the folder is removed below.
    if (std::getenv("HW3D_KEEP_SHOT")) std::filesystem::copy_file(folder / "shot.tga", std::getenv("HW3D_KEEP_SHOT"), std::filesystem::copy_options::overwrite_existing);
    std::error_code ec;
    // With an error_code a failed removal does not throw, so it cannot fail the test.
    std::filesystem::remove_all(folder, ec);
}

TEST_F(Hw3dSpherePictureGl, AShadowPassIntoADF16DepthTargetDraws) {
    auto shadow = m->createRenderTarget(64, 64, FORMAT_RT_NONE, DEPTH_TEXTURE);
    ASSERT_NE(shadow, nullptr);
    D3DSURFACE_DESC desc{};
    shadow->depthSurface()->GetDesc(&desc);
    EXPECT_EQ(desc.Format, D3DFMT_DF16);
    m->beginRender();
    shadow->select(0, true);
    shadow->clear(CLEAR_COLOUR | CLEAR_DEPTH);
    m->setDrawStage(1);
    // Drops what was logged during set-up, so the check at the end covers only the draw and what
    // follows it.
    log.records.clear();
    m->drawMesh(node, nullptr, nullptr, 0);
    // The stage is set back before the main target is selected, so the rest of the frame does not
    // run in the shadow stage.
    m->setDrawStage(0);
    m->getRenderTarget()->select(0, true);
    m->getRenderTarget()->clear(CLEAR_COLOUR);
    m->endRender();
    // Read after endRender. The frame holds a single drawMesh, so the count must be exactly one
    // mesh's triangles.
    EXPECT_EQ(m->previousCounters[1], buffer->getTriangleCount());
    for (const auto& r : log.records) EXPECT_GT(r.level, zv::LOG_ERROR) << std::string(r.text.begin(), r.text.end());
}

}  // namespace hw3d_sphere_picture
