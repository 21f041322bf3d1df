// The mesh frame object over a mesh our ".cms" tool writes: the frame-space
// fit against the same steps worked in double here, uniform scaling, keeping
// and dropping the instance and the animation, the bone-count check, the
// light, the alpha while an animation runs, and the perspective modes
// giving back the FX projection.
#include "engine/qvt/frames/frame_mesh.h"
#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/scene/animation.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/mesh_startup.h"
#include "engine/qvt/scene/raw_animation.h"
#include "tests/engine/qvt/frames/frames_render_support.h"
#include "tools/cms/cms_tool.h"

#include <array>
#include <cmath>

namespace frame_mesh_test {

// A box from (-1, 0, -0.5) to (1, 2, 0.5).
const char* const kBoxObj =
    "v -1 0 -0.5\nv 1 0 -0.5\nv 1 2 -0.5\nv -1 2 -0.5\nv -1 0 0.5\nv 1 0 0.5\nv 1 2 0.5\nv -1 2 0.5\n"
    "vn 0 0 -1\n"
    "f 1//1 2//1 3//1\nf 1//1 3//1 4//1\nf 5//1 6//1 7//1\nf 5//1 7//1 8//1\n";

// An animation of a chosen bone count that moves by its rate.
class BonesAnimation_c final : public Animation_c {
public:
    // At 10 frames a second an Advance() of 0.1 s moves one whole frame, so a test's short updates
    // give a step that is easy to see.
    explicit BonesAnimation_c(std::int32_t bones) : bones_(bones) { frameRate = 10.0f; }
    bool Advance(double dt) override {
        frame += static_cast<float>(dt * frameRate);
        // Answers true while frames remain: five steps of 0.1 s from frame 0 reach 5, the count
        // GetFrameCount() gives, and end it.
        return frame < 5.0f;
    }
    // Leaves the caller's transform as it was, because these tests look at counts, frames and
    // pointers and at no bone pose.
    BoneTransform_t* GetTransform(BoneTransform_t* out, std::int32_t) override { return out; }
    std::int32_t GetFrameCount() override { return 5; }
    std::int32_t GetBoneCount() override { return bones_; }
    const char* GetName() override { return "bones"; }
    Animation_c* Clone() override { return nullptr; }
    AnimationData_i* GetData() override { return nullptr; }
    std::int32_t GetKind() override { return 0; }
    const BoundingBox_t* GetBox() override { return nullptr; }

private:
    std::int32_t bones_;
};

// The bone count for the next animation made. The static lives on from one test to the next, so a
// test sets it, usually from its own mesh instance, before it calls set_animation().
std::int32_t& loader_bones() {
    static std::int32_t n = 0;
    return n;
}

class BonesData_c final : public AnimationData_i {
public:
    // The count is read when an instance is made, not when the file is loaded, and the instance
    // then keeps it in bones_.
    Animation_c* CreateInstance() override { return new BonesAnimation_c(loader_bones()); }
    bool Serialize(Serializeable_c*) override { return false; }
};

// "none.bsa" is missing; every other name plays an animation of
// loader_bones() bones.
AnimationData_i* load_bones(const char* name) {
    // A null answer stands for a file that is not there. The match is on any part of the name, so
    // a path in front of "none.bsa" makes no difference.
    if (std::string(name).find("none") != std::string::npos) return nullptr;
    return new BonesData_c;
}

using M4 = std::array<std::array<double, 4>, 4>;

// Keeps row and column as they are. The matrices here work on row vectors, with the translation in
// row 3.
M4 to_double(const platform::D3DXMATRIX& m) {
    M4 out{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out[r][c] = m.m[r][c];
    return out;
}
// With row vectors the left factor acts first: mul(a, b) moves a point by a and then by b. The
// expected transform below is built up by multiplying each new step on the right.
M4 mul(const M4& a, const M4& b) {
    M4 out{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k) out[r][c] += a[r][k] * b[k][c];
    return out;
}
M4 ident() {
    M4 m{};
    for (int i = 0; i < 4; ++i) m[i][i] = 1.0;
    return m;
}
M4 translate(double x, double y, double z) {
    M4 m = ident();
    m[3][0] = x, m[3][1] = y, m[3][2] = z;
    return m;
}
M4 scale(double x, double y, double z) {
    M4 m = ident();
    m[0][0] = x, m[1][1] = y, m[2][2] = z;
    return m;
}
// A positive angle turns +y towards +z. The sign sits in row 2 because points are rows; the
// transposed matrix would turn the other way.
M4 rot_x(double a) {
    M4 m = ident();
    m[1][1] = std::cos(a), m[1][2] = std::sin(a), m[2][1] = -std::sin(a), m[2][2] = std::cos(a);
    return m;
}
// A positive angle turns +z towards +x, so the minus sign is in row 0 here, unlike in the other
// two rotations.
M4 rot_y(double a) {
    M4 m = ident();
    m[0][0] = std::cos(a), m[0][2] = -std::sin(a), m[2][0] = std::sin(a), m[2][2] = std::cos(a);
    return m;
}
M4 rot_z(double a) {
    M4 m = ident();
    m[0][0] = std::cos(a), m[0][1] = std::sin(a), m[1][0] = -std::sin(a), m[1][1] = std::cos(a);
    return m;
}
// Takes (x, y, z, 1) through the matrix and divides by the resulting w. For rotations, scales and
// translations w stays 1 and the division changes nothing; it matters only for a projection. The
// result is undefined as a point when w is 0.
std::array<double, 3> apply(const M4& m, double x, double y, double z) {
    double o[4] = {};
    const double v[4] = {x, y, z, 1.0};
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 4; ++k) o[c] += v[k] * m[k][c];
    return {o[0] / o[3], o[1] / o[3], o[2] / o[3]};
}
// Gauss-Jordan elimination: the same row steps turn the copy of a into the identity and the
// identity into the inverse. The matrix has to be invertible, as a zero pivot is not looked for.
M4 inverse(M4 a) {
    M4 b = ident();
    for (int c = 0; c < 4; ++c) {
        int p = c;
        // Takes the row with the largest entry in this column as pivot, which avoids dividing by a
        // zero on the diagonal and keeps the rounding small.
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
        std::swap(a[c], a[p]);
        std::swap(b[c], b[p]);
        const double d = a[c][c];
        for (int k = 0; k < 4; ++k) a[c][k] /= d, b[c][k] /= d;
        for (int r = 0; r < 4; ++r) {
            if (r == c) continue;
            // Saved first, because the loop below overwrites a[r][c] while the factor is still
            // needed for the rest of the row.
            const double f = a[r][c];
            for (int k = 0; k < 4; ++k) a[r][k] -= f * a[c][k], b[r][k] -= f * b[c][k];
        }
    }
    return b;
}
// The box {min, max} of the eight corners through m.
std::array<std::array<double, 3>, 2> moved_box(const std::array<double, 3>& lo, const std::array<double, 3>& hi,
                                               const M4& m) {
    // Starts inside out, so the first corner sets both min and max.
    std::array<std::array<double, 3>, 2> out{{{1e300, 1e300, 1e300}, {-1e300, -1e300, -1e300}}};
    for (int i = 0; i < 8; ++i) {
        // The bits of i choose the corner: i = 5 is binary 101 and takes the high x, the low y and
        // the high z.
        const auto p = apply(m, (i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]);
        for (int k = 0; k < 3; ++k) out[0][k] = std::min(out[0][k], p[k]), out[1][k] = std::max(out[1][k], p[k]);
    }
    return out;
}

class FrameMeshTest : public frames_render_test::FramesRenderTest {
protected:
    void SetUp() override {
        FramesRenderTest::SetUp();
        CmsForcePlainMaterialClass("k_diffuse");
    }
    // Frames go first, while the mesh pools their objects draw from still stand. The loaders and
    // the packed setting are global, so they are put back for the tests that follow.
    void TearDown() override {
        while (Frame_c* f = first_frame()) delete f;
        AnimationInstallLoaders();
        AnimationPreferPacked() = true;
        // Only set after MeshStartup(), so a test that stopped before it does not shut down what
        // never started.
        if (meshes_) {
            MeshInstanceFreePools();
            MeshShutdown();
        }
        FramesRenderTest::TearDown();
    }
    void start() {
        CmsOptions_t o;
        MeshFileBody_t body;
        MeshFileMemory_c data;
        std::string error;
        ASSERT_TRUE(CmsBuildFromObj(kBoxObj, o, body, data, error)) << error;
        ASSERT_TRUE(CmsWriteFile(root + "/box.cms", kMeshFileVersion, body, data));
        // The same bytes under a second name, so a test can change the mesh name without changing
        // the geometry or the bone count.
        ASSERT_TRUE(CmsWriteFile(root + "/crate.cms", kMeshFileVersion, body, data));
        // 1024 x 768 gives the 4:3 aspect that the uniform scaling test counts on.
        start_device(1024, 768);
        MeshStartup();
        meshes_ = true;
        AnimationSetLoader(".bsa", &load_bones);
        AnimationPreferPacked() = false;
    }
    // A mesh object that belongs to no frame and is held by the test. The rectangle is set here,
    // but tests that read the transform call apply_settings() after their last setter.
    static std::unique_ptr<FrameMesh_c> make(float x, float y, float w, float h) {
        auto m = std::make_unique<FrameMesh_c>();
        m->x = x;
        m->y = y;
        m->set_size(w, h);
        EXPECT_TRUE(m->set_mesh("box.cms"));
        return m;
    }

    bool meshes_ = false;
};

// Builds the expected matrix step by step in double: rotate, centre, scale to the rectangle, move
// into place. The object's own float result is then compared entry by entry.
TEST_F(FrameMeshTest, FrameSpaceFitMatchesTheStepsWorkedInDouble) {
    start();
    struct Case {
        float x, y, w, h, rx, ry, rz, z;
    };
    // The first case is the plain fit with no rotation and no depth; the second turns about all
    // three axes, so a wrong rotation order shows.
    const Case cases[] = {{0.1f, 0.2f, 0.3f, 0.4f, 0.0f, 0.0f, 0.0f, 0.0f},
                          {0.5f, 0.1f, 0.2f, 0.1f, 0.3f, 0.5f, 0.7f, 0.25f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        auto mesh = make(c.x, c.y, c.w, c.h);
        mesh->set_rotation(c.rx, c.ry, c.rz);
        mesh->set_z(c.z);
        mesh->apply_settings();

        const BoundingBox_t* own = mesh->instance()->GetLocalBox();
        const std::array<double, 3> lo{own->min.x, own->min.y, own->min.z}, hi{own->max.x, own->max.y, own->max.z};
        const M4 proj = to_double(ModuleFrames_c::get()->projection());
        const M4 inv = inverse(proj);
        // Gives left, top, right and bottom of the moved box after projection, from its two
        // extreme corners. The min and max sort them again, since a projection that flips an axis
        // swaps the corners.
        auto projected = [&](const M4& m) {
            const auto b = moved_box(lo, hi, m);
            const auto a = apply(proj, b[0][0], b[0][1], b[0][2]);
            const auto z = apply(proj, b[1][0], b[1][1], b[1][2]);
            return std::array<double, 4>{std::min(a[0], z[0]), std::min(a[1], z[1]), std::max(a[0], z[0]),
                                         std::max(a[1], z[1])};
        };
        M4 m = mul(mul(rot_x(c.rx), rot_y(c.ry)), rot_z(c.rz));
        auto b = moved_box(lo, hi, m);
        // Centres the box after the rotation, so that the scale grows it evenly about the origin.
        // For the unrotated box of kBoxObj the centre is (0, 1, 0) and the move is (0, -1, 0).
        m = mul(m, translate(-(b[0][0] + b[1][0]) / 2, -(b[0][1] + b[1][1]) / 2, -(b[0][2] + b[1][2]) / 2));
        auto r = projected(m);
        // Wanted size over projected size: a width of 0.3 for a box that projects to 2 gives 0.15.
        // Coming after the rotation it stretches along the screen axes, and depth keeps its scale
        // of 1.
        m = mul(m, scale(std::fabs(c.w / std::fabs(r[2] - r[0])), std::fabs(c.h / std::fabs(r[3] - r[1])), 1.0));
        // The old extents no longer hold once the scale is in, and the move below needs the new
        // ones.
        r = projected(m);
        // The rectangle's centre in frame space: for the first case 0.1 + 0.15 = 0.25 and 0.2 +
        // 0.2 = 0.4.
        const double cx = c.x + c.w / 2.0, cy = c.y + c.h / 2.0;
        const double tx = cx - (r[0] + std::fabs(r[2] - r[0]) / 2) - 1.0;
        // The difference is taken the other way round from x, and the unprojected y is negated
        // again in the translation.
        const double ty = (r[1] + std::fabs(r[3] - r[1]) / 2) - cy + 1.0;
        const auto u = apply(inv, tx, ty, 0.0);
        // The depth is added directly, without passing through the inverse projection.
        m = mul(m, translate(u[0], -u[1], c.z));

        platform::D3DXMATRIX got;
        mesh->get_mesh_transform(&got);
        // The tolerance grows with the entry: 1e-4 for an expected 0, 4e-4 for an expected 3.
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < 4; ++k) EXPECT_NEAR(got.m[i][k], m[i][k], 1e-4 * (1.0 + std::fabs(m[i][k]))) << i << k;
    }
}

TEST_F(FrameMeshTest, UniformScalingKeepsTheFrameAspect) {
    start();
    // A wide, a tall and a square rectangle, so the ratio is checked whichever side limits the
    // size.
    for (const auto& rect : {std::array<float, 2>{0.5f, 0.1f}, {0.1f, 0.6f}, {0.3f, 0.3f}}) {
        auto mesh = make(0.2f, 0.2f, rect[0], rect[1]);
        mesh->set_uniform(true);
        mesh->apply_settings();
        platform::D3DXMATRIX m;
        mesh->get_mesh_transform(&m);
        // A y scale of 0.4 asks for an x scale of 0.3, which is the 4:3 ratio of the device.
        EXPECT_NEAR(m._11, m._22 / 1.33333f, 1e-5f * std::fabs(m._22)) << rect[0] << " x " << rect[1];
    }
}

TEST_F(FrameMeshTest, TheSameNameKeepsInstanceAndAnimationAndANewNameDropsTheAnimation) {
    start();
    auto mesh = make(0.1f, 0.1f, 0.2f, 0.2f);
    // Matches the mesh, as set_animation() refuses an animation with another bone count.
    loader_bones() = mesh->instance()->GetBoneCount();
    MeshInstance_c* const first = mesh->instance();
    ASSERT_TRUE(mesh->set_animation("walk.bsa", 1));
    Animation_c* const anim = mesh->get_animation();
    EXPECT_EQ(anim->GetPlaybackMode(), 1);
    EXPECT_TRUE(mesh->set_mesh("box.cms"));
    EXPECT_EQ(mesh->instance(), first);
    EXPECT_EQ(mesh->get_animation(), anim);
    EXPECT_TRUE(mesh->set_animation("walk.bsa", 0));  // the same name: kept as it is
    EXPECT_EQ(mesh->get_animation(), anim);
    // Both files hold the same mesh, so it is the new name alone that drops the animation.
    EXPECT_TRUE(mesh->set_mesh("crate.cms"));
    EXPECT_EQ(mesh->get_animation(), nullptr);
    EXPECT_STREQ(mesh->anim_name(), "");
    EXPECT_TRUE(mesh->is_animation_done());
}

TEST_F(FrameMeshTest, ABoneCountMismatchDropsTheAnimationAndAMissingOneWarns) {
    start();
    std::vector<std::string> seen;
    // A static needs no capture, so the lambda can still turn into a plain function pointer. It is
    // assigned on its own line because an initialiser would run only once.
    static std::vector<std::string>* sink = nullptr;
    sink = &seen;
    auto keep = [](const char* t) { sink->emplace_back(t); };
    WarningCallbacks().Add(keep);
    auto mesh = make(0.1f, 0.1f, 0.2f, 0.2f);
    mesh->set_name("portrait");
    // Three bones too many, so the file loads but does not suit the mesh.
    loader_bones() = mesh->instance()->GetBoneCount() + 3;
    EXPECT_FALSE(mesh->set_animation("walk.bsa", 1));
    EXPECT_EQ(mesh->get_animation(), nullptr);
    EXPECT_FALSE(mesh->set_animation("none.bsa", 1));
    // A name that is no animation file is one that cannot be had, never fatal.
    EXPECT_FALSE(mesh->set_animation("walk", 1));
    // Taken out before seen leaves scope, or a later warning would write through a dangling
    // pointer.
    WarningCallbacks().Remove(keep);
    // Three calls failed but only two warned: the bone mismatch drops the animation silently.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "Frame warning: no animation 'none.bsa'!\nFrame       = '[unknown]'\nMesh Object = 'portrait'\n");
    EXPECT_EQ(seen[1], "Frame warning: no animation 'walk'!\nFrame       = '[unknown]'\nMesh Object = 'portrait'\n");
}

TEST_F(FrameMeshTest, LightAlphaAndTheAnimationWhileDrawing) {
    start();
    Frame_c f(false);
    auto* mesh = new FrameMesh_c;
    mesh->x = mesh->y = 0.1f;
    mesh->set_size(0.3f, 0.3f);
    ASSERT_TRUE(mesh->set_mesh("box.cms"));
    loader_bones() = mesh->instance()->GetBoneCount();
    ASSERT_TRUE(mesh->set_animation("walk.bsa", 1));
    f.add_object(mesh, false);
    mesh->set_alpha(0);
    mesh->set_colour(0x00336699u);
    const float before = mesh->get_animation()->GetFrame();
    // Even at alpha 0 the pass has to advance the animation.
    f.update(0.1);
    EXPECT_EQ(mesh->instance()->GetInstanceAlpha(), 0u);
    EXPECT_GT(mesh->get_animation()->GetFrame(), before);  // the animation keeps running
    // No light has been set on the object yet, so direction, diffuse and ambient are expected to
    // be zero.
    const FXLighting_t& none = FXGetLighting();
    EXPECT_EQ(none.direction.x, 0.0f);
    EXPECT_EQ(none.direction.z, 0.0f);
    EXPECT_EQ(none.diffuse.x, 0.0f);
    EXPECT_EQ(none.ambient.y, 0.0f);

    mesh->set_light_direction(0.0f, 0.0f, 1.0f);
    mesh->set_ambient(0x00FF0000u);
    mesh->set_alpha(255);
    mesh->set_colour(0xFF336699u);
    f.update(0.1);
    const FXLighting_t& lit = FXGetLighting();
    EXPECT_EQ(lit.direction.z, 1.0f);
    // The object's colour becomes the diffuse light: 0x33 is 51, and 51 / 255 = 0.2. The red byte
    // of the ambient colour, 0xFF, gives 1.
    EXPECT_NEAR(lit.diffuse.x, 0x33 / 255.0f, 1e-6f);
    EXPECT_NEAR(lit.ambient.x, 1.0f, 1e-6f);
    EXPECT_GT(mesh->instance()->GetInstanceAlpha(), 0u);
}

TEST_F(FrameMeshTest, PerspectiveModesGiveTheFxProjectionBack) {
    start();
    for (const std::int32_t mode : {1, 2}) {
        SCOPED_TRACE(mode);
        Frame_c f(false);
        auto* mesh = new FrameMesh_c;
        mesh->x = mesh->y = 0.2f;
        mesh->set_size(0.4f, 0.4f);
        ASSERT_TRUE(mesh->set_mesh("box.cms"));
        mesh->set_projection(60.0f, 0.5f, 100.0f, mode);
        mesh->set_z(10.0f);
        mesh->apply_settings();
        f.add_object(mesh, false);
        platform::D3DXMATRIX expected;
        // The object takes degrees and this call radians. For 60 degrees _22 is 1 / tan(30
        // degrees), about 1.732, whatever the aspect.
        platform::D3DXMatrixPerspectiveFovLH(&expected, 60.0f * 3.1415927f / 180.0f, g_r_aspect, 0.5f, 100.0f);
        EXPECT_NEAR(mesh->projection_matrix()._22, expected._22, 1e-5f);
        f.update(0.0);
        // The frame's orthographic mesh projection stands again after the draw.
        const platform::D3DXMATRIX& ortho = ModuleFrames_c::get()->ortho_mesh_projection();
        // Read after the update: a perspective left in this shared state would distort whatever is
        // drawn next.
        const platform::D3DXMATRIX* now = FXGetProjectionMatrix();
        ASSERT_NE(now, nullptr);
        for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ((&now->_11)[i], (&ortho._11)[i]) << i;
        const platform::D3DXMATRIX* view = FXGetViewMatrix();
        EXPECT_FLOAT_EQ(view->_41, mesh->view_matrix()._41);
        platform::D3DXMATRIX m;
        mesh->get_mesh_transform(&m);
        for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isfinite((&m._11)[i]));
    }
}

}  // namespace frame_mesh_test
