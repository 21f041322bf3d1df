// The form mesh view over a mesh our ".cms" tool writes and animations of a
// chosen bone count: keeping the mesh and animation for the same name, the
// projection moved to the view's point, the double-speed advance to the
// end, the dropped animation of another bone count, and the warning for an
// animation that cannot be made.
#include "engine/gui/gui_mesh_view.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/scene/animation.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/mesh_startup.h"
#include "engine/qvt/scene/raw_animation.h"
#include "tests/engine/gui/gui_picture_fixture.h"
#include "tests/support/counted_animation.h"
#include "tools/cms/cms_tool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gui_mesh_view_test {

// Builds a small box mesh, writes it under two names and opens it in mesh views to see when a view
// keeps, drops or plays its animation. Each test calls start first, which installs a loader that
// makes animations in memory; TearDown undoes those global changes. The bone count those
// animations report is shared state, so a test sets it before a view asks for one. A count that
// fits is known only from a mesh already opened, hence the views made first just to read it.
const char* const kBoxObj =
    "v -1 0 -0.5\nv 1 0 -0.5\nv 1 2 -0.5\nv -1 2 -0.5\nv -1 0 0.5\nv 1 0 0.5\nv 1 2 0.5\nv -1 2 0.5\n"
    "vn 0 0 -1\n"
    "f 1//1 2//1 3//1\nf 1//1 3//1 4//1\nf 5//1 6//1 7//1\nf 5//1 7//1 8//1\n";

using counted_animation::bones;
using counted_animation::counted_data_c;

// "none.bsa" cannot be had.
AnimationData_i* load(const char* name) {
    if (std::string(name).find("none") != std::string::npos) return nullptr;
    return new counted_data_c;
}

// Outlives the single test, so start empties it before the callback is added.
std::vector<std::string>& warnings() {
    static std::vector<std::string> lines;
    return lines;
}
// A named function, because TearDown removes the callback by the same address that start added.
void keep_warning(const char* text) { warnings().emplace_back(text); }

class MeshView : public gui_test::PictureFixture<render_test::RenderTest> {
protected:
    void TearDown() override {
        WarningCallbacks().Remove(&keep_warning);
        AnimationInstallLoaders();
        AnimationPreferPacked() = true;
        // Set only once MeshStartup has run, as start can stop earlier on a failed ASSERT. The
        // views are locals of the test bodies and are gone by now, so the instance pools can be
        // freed, before the mesh system and then the device go.
        if (meshes_) {
            MeshInstanceFreePools();
            MeshShutdown();
        }
        finish();
        RenderTest::TearDown();
    }
    void start() {
        CmsForcePlainMaterialClass("k_diffuse");
        CmsOptions_t o;
        MeshFileBody_t body;
        MeshFileMemory_c data;
        std::string error;
        ASSERT_TRUE(CmsBuildFromObj(kBoxObj, o, body, data, error)) << error;
        ASSERT_TRUE(CmsWriteFile(folder.root + "/box.cms", kMeshFileVersion, body, data));
        // The same content under a second name, so only the name can make a view treat it as
        // another mesh.
        ASSERT_TRUE(CmsWriteFile(folder.root + "/crate.cms", kMeshFileVersion, body, data));
        start_device(1024, 768);
        // Makes (512, 384) the exact centre of the screen for the projection checks.
        gui_set_virtual_resolution(1024, 768);
        MeshStartup();
        meshes_ = true;
        AnimationSetLoader(".bsa", &load);
        AnimationPreferPacked() = false;
        warnings().clear();
        WarningCallbacks().Add(&keep_warning);
    }
    bool meshes_ = false;
};

TEST_F(MeshView, TheSameMeshKeepsItsInstanceAndAnimationAndTheCentreMovesNothing) {
    start();
    bones() = 0;
    gui_mesh_view_s view(512, 384, "box.cms", "walk.bsa", 7, 10.0f);
    ASSERT_NE(view.mesh, nullptr);
    bones() = view.mesh->GetBoneCount();
    ASSERT_TRUE(view.set_animation("run.bsa", 0, 10.0f));
    MeshInstance_c* mesh = view.mesh;
    Animation_c* animation = view.animation;
    EXPECT_TRUE(view.set_mesh("box.cms"));
    EXPECT_EQ(view.mesh, mesh);
    EXPECT_EQ(view.animation, animation);
    // A newly set animation rests as finished; the tests that want it to play clear finished
    // themselves.
    EXPECT_TRUE(view.is_finished());
    EXPECT_EQ(view.flags, 7u);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(view.projection.m[r][c], r == c ? 1.0f : 0.0f) << r << c;

    gui_mesh_view_s corner(0, 0, "box.cms", "", 0, 1.0f);
    // The view's point becomes an offset in clip space, x * 2 / 1024 - 1 and 1 - y * 2 / 768: (0,
    // 0) gives (-1, 1), and the centre gives no offset, hence the identity above.
    EXPECT_FLOAT_EQ(corner.projection.m[3][0], -1.0f);
    EXPECT_FLOAT_EQ(corner.projection.m[3][1], 1.0f);

    EXPECT_TRUE(view.set_mesh("crate.cms"));  // another mesh drops the animation
    EXPECT_EQ(view.animation, nullptr);
    EXPECT_STREQ(view.animation_name, "");
}

TEST_F(MeshView, DrawsAdvanceTwiceTheTimeUntilTheEndAndThenStop) {
    start();
    bones() = 0;
    gui_mesh_view_s probe(0, 0, "box.cms", "", 0, 1.0f);
    ASSERT_NE(probe.mesh, nullptr);
    bones() = probe.mesh->GetBoneCount();
    gui_mesh_view_s view(100, 100, "box.cms", "walk.bsa", 0, 10.0f);
    ASSERT_NE(view.animation, nullptr);
    view.draw(0.05);  // finished: nothing moves
    // Frames are measured from here, so the animation need not start at frame 0.
    const float start_frame = view.animation->GetFrame();
    view.finished = 0;
    std::vector<float> frames;
    // The limit of six draws ends the loop even if the view never reports its end; the check after
    // it then fails.
    for (int i = 0; i < 6 && !view.is_finished(); ++i) {
        view.draw(0.05);
        frames.push_back(view.animation->GetFrame() - start_frame);
    }
    // 0.1 s a draw at 10 frames a second: one frame each.
    ASSERT_GE(frames.size(), 2u);
    EXPECT_NEAR(frames[0], 1.0f, 1e-4f);
    EXPECT_NEAR(frames[1], 2.0f, 1e-4f);
    EXPECT_TRUE(view.is_finished());
    const float end = view.animation->GetFrame();
    view.draw(0.05);
    EXPECT_EQ(view.animation->GetFrame(), end);
}

TEST_F(MeshView, AnotherBoneCountDropsTheAnimationAndAMissingOneWarns) {
    start();
    // A count the box does not have, so the view opens the mesh but keeps no animation.
    bones() = 999;
    gui_mesh_view_s view(0, 0, "box.cms", "walk.bsa", 0, 1.0f);
    ASSERT_NE(view.mesh, nullptr);
    EXPECT_EQ(view.animation, nullptr);
    EXPECT_FALSE(view.set_animation("none.bsa", 0, 1.0f));
    // Exactly one line: the dropped animation of the wrong bone count gave no warning, only the
    // one that could not be loaded did.
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_EQ(warnings()[0], "Frame warning: no animation 'none.bsa'!\nFrame       = '[unknown]'\nMesh Object = 'box.cms'\n");
    view.finished = 0;
    view.draw(0.05);  // nothing to play
    // Without an animation a draw leaves the finished flag as it was set.
    EXPECT_FALSE(view.is_finished());
}

}  // namespace gui_mesh_view_test
