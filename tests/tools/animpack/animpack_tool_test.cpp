/*
 * Tests the animpack command and its skin reader on the walk fixture. Each test first writes its
 * inputs to a fresh temporary folder: the raw animation through the serializer, and the skin as
 * OBJ text that is built into a ".cms" file in this process. It then reads the skin back directly,
 * or runs the tool through a shell and checks the exit status, the printed report and which files
 * exist. The statuses expected are 0 for a packed file, 2 for a rejected source, 3 for differing
 * bone counts and 64 for bad arguments or inputs.
 */
#include "tools/animpack/animpack_tool.h"

#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/scene/mesh_vertex_formats.h"
#include "engine/qvt/scene/raw_animation.h"
#include "tests/engine/qvt/scene/walk_fixture.h"
#include "tools/cms/cms_tool.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

namespace {

class AnimpackTool : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so dir_ holds the real folder name
        // afterwards.
        dir_ = testing::TempDir() + "animpack_tool_XXXXXX";
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Writes the data as it stands at the call, so a test can change a key and call again for a
    // second file. The caller keeps its reference and releases it.
    std::string WriteRaw(RawAnimationData_c* d, const char* name) {
        const std::string path = dir_ + "/" + name;
        Writeable_c out(path.c_str(), kRawAnimationVersion);
        EXPECT_TRUE(out.Open());
        EXPECT_TRUE(d->Serialize(&out));
        EXPECT_TRUE(out.Close());
        return path;
    }

    // The walk skin as a skinned mesh: every three vertices a triangle.
    std::string WriteSkin(const std::vector<SkinVertex_t>& skin, int skeletonBones = 9) {
        std::ostringstream obj;
        obj << "usemtl body\n";
        // Vertices past the last multiple of three are dropped, as they make no whole triangle: 20
        // vertices would give 18.
        std::size_t n = skin.size() - skin.size() % 3;
        for (std::size_t i = 0; i < n; ++i) {
            const SkinVertex_t& v = skin[i];
            obj << "vb";
            // Skin bones count from 1 and the "vb" line's from 0, so bone 5 is written as 4. A
            // slot without weight is written as 0, which keeps an empty bone 0 from becoming -1.
            for (int k = 0; k < 4; ++k) obj << ' ' << (v.weights[k] > 0 ? v.bones[k] - 1 : 0);
            for (int k = 0; k < 4; ++k) obj << ' ' << static_cast<int>(v.weights[k]);
            obj << "\nv " << v.position[0] << ' ' << v.position[1] << ' ' << v.position[2] << "\n";
        }
        obj << "vt 0 0\nvn 0 1 0\n";
        // OBJ indices count from 1: i = 3 gives the corners 4, 5 and 6. All corners share the one
        // texture coordinate and normal.
        for (std::size_t i = 0; i < n; i += 3)
            obj << "f " << i + 1 << "/1/1 " << i + 2 << "/1/1 " << i + 3 << "/1/1\n";
        VertexFormatsInit();
        CmsRegisterMaterialClass();
        CmsOptions_t options;
        options.format = 5;
        options.bones = 9;
        MeshFileBody_t body;
        MeshFileMemory_c data;
        std::string error;
        EXPECT_TRUE(CmsBuildFromObj(obj.str(), options, body, data, error)) << error;
        // The fixture's skeleton replaces whatever the build left in the body. Its bone count may
        // differ from options.bones, which is how the mismatch test gets its file.
        body.skeleton = std::shared_ptr<Skeleton_c>(walk_fixture::MakeSkeleton(skeletonBones).release());
        const std::string path = dir_ + "/walker.cms";
        EXPECT_TRUE(CmsWriteFile(path, options.version, body, data));
        return path;
    }

    // Runs the command: its exit status and standard output.
    int Run(const std::string& args, std::string* output) {
        // Errors are merged into the output, so one string can be searched for reports and
        // complaints alike.
        const std::string cmd = std::string(ULM_ANIMPACK_TOOL) + " " + args + " 2>&1";
        FILE* pipe = ::popen(cmd.c_str(), "r");
        if (pipe == nullptr) return -1;
        char buffer[512];
        output->clear();
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) *output += buffer;
        // pclose gives a wait status, not the exit code: exit 2 arrives as 0x200 and has to be
        // unpacked. A shell that did not exit normally gives -1, which no test expects.
        const int status = ::pclose(pipe);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string dir_;
};

TEST_F(AnimpackTool, TheSkinComesBackFromTheMeshFile) {
    const std::vector<SkinVertex_t> skin = walk_fixture::MakeSkin();
    const std::string mesh = WriteSkin(skin);
    std::shared_ptr<Skeleton_c> skeleton;
    std::vector<SkinVertex_t> back;
    std::string error;
    ASSERT_TRUE(AnimpackReadSkin(mesh, skeleton, back, error)) << error;
    EXPECT_EQ(skeleton->GetBoneCount(), 9);
    EXPECT_EQ(skeleton->bones[5].parent, 4);
    ASSERT_EQ(back.size(), skin.size() - skin.size() % 3);
    for (std::size_t i = 0; i < back.size(); ++i) {
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[i].position[k], skin[i].position[k], 1.0f / 512) << i;
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(back[i].weights[k], skin[i].weights[k]) << i;
            // WriteSkin stored 0 for slots without weight, so only weighted slots can be compared
            // with the source.
            if (skin[i].weights[k] > 0) EXPECT_EQ(back[i].bones[k], skin[i].bones[k]) << i;
        }
    }
    EXPECT_FALSE(AnimpackReadSkin(dir_ + "/missing.cms", skeleton, back, error));
    EXPECT_NE(error.find("missing.cms"), std::string::npos) << error;
}

TEST_F(AnimpackTool, PacksTheWalkAndRejectsA10KmSource) {
    RawAnimationData_c* walk = walk_fixture::MakeWalk();
    const std::string raw = WriteRaw(walk, "walk.bsa");
    // Changed after walk.bsa was written, so only far.bsa carries it. Frame 12 of bone 3 moves
    // just past 10000, and the message below must name that bone and frame.
    walk->Key(12, 3).translation[2] = 10000.5f;
    const std::string far = WriteRaw(walk, "far.bsa");
    walk->ReleaseRef();
    const std::string mesh = WriteSkin(walk_fixture::MakeSkin());

    std::string output;
    // The folder "packed" does not exist yet, so this run also shows that the tool creates it.
    const std::string out = dir_ + "/packed/walk.bca";
    EXPECT_EQ(Run(raw + " " + mesh + " " + out + " --error 0.02 --budget 600", &output), 0) << output;
    EXPECT_NE(output.find("status 0\n"), std::string::npos) << output;
    for (const char* field : {"final error ", "starting tolerance ", "ratio ", "elapsed ", "raw size 10108\n"})
        EXPECT_NE(output.find(field), std::string::npos) << field << "\n" << output;
    // The size in the report must be that of the file on disk, so it is read only after the run.
    const std::string size = "packed size " + std::to_string(std::filesystem::file_size(out)) + "\n";
    EXPECT_NE(output.find(size), std::string::npos) << output;

    const std::string out2 = dir_ + "/far.bca";
    EXPECT_EQ(Run(far + " " + mesh + " " + out2, &output), 2) << output;
    EXPECT_NE(output.find("bone 'bip01 head', frame 12: 10km+ translation"), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(out2));

    struct Bad {
        std::string args;
        const char* says;
    };
    // Too few arguments, a tolerance that is not a number, a missing animation, and an animation
    // given where the mesh belongs.
    const Bad bads[] = {
        {raw + " " + mesh, "usage"},
        {raw + " " + mesh + " " + out2 + " --error x", "--error"},
        {dir_ + "/none.bsa " + mesh + " " + out2, "none.bsa"},
        {raw + " " + raw + " " + out2, "walk.bsa"},
    };
    for (const Bad& b : bads) {
        EXPECT_EQ(Run(b.args, &output), 64) << b.args;
        EXPECT_NE(output.find(b.says), std::string::npos) << output;
    }
}

TEST_F(AnimpackTool, ASkinWithAnotherBoneCountExits3AndWritesNothing) {
    RawAnimationData_c* walk = walk_fixture::MakeWalk();
    const std::string raw = WriteRaw(walk, "walk.bsa");
    walk->ReleaseRef();
    // The same skinned vertices, but the skeleton holds ten bones against the walk's nine.
    const std::string mesh = WriteSkin(walk_fixture::MakeSkin(), 10);
    std::shared_ptr<Skeleton_c> skeleton;
    std::vector<SkinVertex_t> back;
    std::string error;
    // The mesh itself must read well; otherwise the status below could come from a bad file
    // instead of the bone counts.
    ASSERT_TRUE(AnimpackReadSkin(mesh, skeleton, back, error)) << error;
    ASSERT_EQ(skeleton->GetBoneCount(), 10);

    std::string output;
    const std::string out = dir_ + "/packed/walk.bca";
    EXPECT_EQ(Run(raw + " " + mesh + " " + out + " --error 0.02 --budget 600", &output), 3) << output;
    EXPECT_NE(output.find("status 3\n"), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/packed"));
}

}  // namespace
