// Files written by tests/engine/qvt/scene/animation_fixtures.py, a second
// reading of the animation formats in Python, and what that reading says
// they decode to: the engine's loaders and quantiser must agree with it.
#include "engine/qvt/scene/anim_keys.h"
#include "engine/qvt/scene/animation.h"
#include "engine/qvt/scene/packed_animation.h"
#include "engine/qvt/scene/raw_animation.h"

#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The warning callback is a plain function without a user pointer, so what it collects has to live
// in a global.
std::vector<std::string> g_fixture_warnings;
void CollectFixtureWarning(const char* text) { g_fixture_warnings.push_back(text); }

// The directory and the parsed lines are static and shared by the tests of the suite, while
// loaders, registered files and the warning callback are set up again for each test. When the
// script cannot run, the lines stay empty and SetUp fails every test with the reason.
class AnimationFixtureTest : public ::testing::Test {
protected:
    // The script runs once for the suite; each test registers its files.
    static void SetUpTestSuite() {
        dir_ = testing::TempDir() + "animpy_XXXXXX";
        if (mkdtemp(dir_.data()) == nullptr) return;
        // The quotes keep the shell from splitting either path at a space.
        const std::string cmd = "python3 '" + std::string(ULM_ANIMATION_FIXTURES) + "' '" + dir_ + "'";
        if (std::system(cmd.c_str()) != 0) return;
        std::ifstream in(dir_ + "/expected.txt");
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) lines_.push_back(line);
    }
    static void TearDownTestSuite() {
        std::filesystem::remove_all(dir_);
        lines_.clear();
    }
    void SetUp() override {
        ASSERT_FALSE(lines_.empty()) << "needs python3 to run " << ULM_ANIMATION_FIXTURES;
        WarningCallbacks().Add(&CollectFixtureWarning);
        // Warnings left by an earlier test would otherwise fail the check for none in the loading
        // test.
        g_fixture_warnings.clear();
        AnimationInstallLoaders();
        ASSERT_TRUE(FileAddOneFile((dir_ + "/stride.bsa").c_str()));
        ASSERT_TRUE(FileAddOneFile((dir_ + "/leap.bca").c_str()));
    }
    void TearDown() override {
        WarningCallbacks().Remove(&CollectFixtureWarning);
        FileRemoveAll();
    }

    // The records of one kind, each split into its words.
    static std::vector<std::vector<std::string>> Records(const char* kind) {
        std::vector<std::vector<std::string>> out;
        for (const std::string& line : lines_) {
            std::istringstream words(line);
            std::vector<std::string> record;
            for (std::string w; words >> w;) record.push_back(w);
            if (record[0] == kind) out.push_back(std::move(record));
        }
        return out;
    }

    static inline std::string dir_;
    static inline std::vector<std::string> lines_;
};

// strtof gives the nearest float, so a number printed with enough digits comes back bit for bit.
// The exact box comparisons depend on that.
float FixtureFloat(const std::string& word) { return std::strtof(word.c_str(), nullptr); }

}  // namespace

TEST_F(AnimationFixtureTest, LabelWordsAgree) {
    const auto labels = Records("label");
    // The fixed count keeps the loop from passing with records missing.
    ASSERT_EQ(labels.size(), 5u);
    for (const auto& r : labels)
        EXPECT_EQ(Serializeable_c::LabelHash(r[1].c_str()), std::stoul(r[2])) << r[1];
}

TEST_F(AnimationFixtureTest, FilesLoadWithTheirCountsAndBoxes) {
    // An anim record holds the name, then the frame, bone and box counts. Its boxes are separate
    // records that carry the same name, a box index and six numbers, minimum before maximum.
    for (const auto& a : Records("anim")) {
        Animation_c* anim = AnimationCreateByName(a[1].c_str(), nullptr);
        ASSERT_NE(anim, nullptr) << a[1];
        EXPECT_EQ(anim->GetFrameCount(), std::stoi(a[2])) << a[1];
        EXPECT_EQ(anim->GetBoneCount(), std::stoi(a[3])) << a[1];
        AnimationData_i* data = anim->GetData();
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->boxCount, std::stoi(a[4])) << a[1];
        for (const auto& b : Records("box")) {
            if (b[1] != a[1]) continue;
            const BoundingBox_t& box = data->boxes[std::stoi(b[2])];
            // An empty box has this word in place of the numbers, so it must be caught before b[4]
            // to b[8] are read, which would not exist.
            if (b[3] == "empty") {
                EXPECT_TRUE(BoundingBox_IsEmpty(&box)) << a[1] << " box " << b[2];
                continue;
            }
            const float want[6] = {FixtureFloat(b[3]), FixtureFloat(b[4]), FixtureFloat(b[5]), FixtureFloat(b[6]), FixtureFloat(b[7]), FixtureFloat(b[8])};
            const float got[6] = {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z};
            for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], want[i]) << a[1] << " box " << b[2] << " value " << i;
        }
        anim->Release();
    }
    // The raw name of the packed file found the packed form.
    Animation_c* packed = AnimationCreateByName("leap.bsa", nullptr);
    ASSERT_NE(packed, nullptr);
    EXPECT_STREQ(packed->GetName(), "leap.bca");
    packed->Release();
    // gtest evaluates the streamed text only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(g_fixture_warnings.empty()) << g_fixture_warnings.front();
}

TEST_F(AnimationFixtureTest, PosesAgreeInEveryMode) {
    const auto poses = Records("pose");
    ASSERT_GT(poses.size(), 20u);
    // A pose record holds name, playback mode, frame and bone in words 1 to 4, the rotation in
    // words 5 to 8 and the translation in words 9 to 11.
    for (const auto& p : poses) {
        Animation_c* anim = AnimationCreateByName(p[1].c_str(), nullptr);
        ASSERT_NE(anim, nullptr) << p[1];
        anim->SetPlaybackMode(std::stoi(p[2]));
        anim->SetFrame(FixtureFloat(p[3]));
        BoneTransform_t out{};
        anim->GetTransform(&out, std::stoi(p[4]));
        const std::string where = p[1] + " mode " + p[2] + " frame " + p[3] + " bone " + p[4];
        // Quantisation steps are 1/1024 of the range or coarser: a misread
        // field or bit is far outside these tolerances.
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(out.rotation[i], FixtureFloat(p[5 + i]), 2e-5) << where << " rotation " << i;
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(out.translation[i], FixtureFloat(p[9 + i]), 2e-5) << where << " translation " << i;
        anim->Release();
    }
}

TEST_F(AnimationFixtureTest, QuantisedKeyBitsAgree) {
    // Compares bytes 1 to 4 of the key as one word and leaves byte 0 out. memcpy is used because
    // bytes + 1 need not be aligned for a 32-bit read.
    const auto word = [](const AnimKey40_t& k) {
        std::uint32_t w = 0;
        std::memcpy(&w, k.bytes + 1, 4);
        return w;
    };
    const auto translations = Records("quant40t");
    ASSERT_FALSE(translations.empty());
    // Words 1 and 2 are the two scalar arguments of SetTranslation, words 3 to 5 the vector, and
    // word 6 the expected bits in hexadecimal.
    for (const auto& t : translations) {
        AnimKey40_t k{};
        k.SetTranslation(Vec4_t{FixtureFloat(t[3]), FixtureFloat(t[4]), FixtureFloat(t[5]), 1.0f}, FixtureFloat(t[1]), FixtureFloat(t[2]));
        EXPECT_EQ(word(k), std::stoul(t[6], nullptr, 16)) << t[3] << " " << t[4] << " " << t[5];
    }
    const auto rotations = Records("quant40r");
    ASSERT_FALSE(rotations.empty());
    // The four quaternion components come first here, with no scalars before them, so the expected
    // bits are in word 5.
    for (const auto& r : rotations) {
        AnimKey40_t k{};
        k.SetRotation(Vec4_t{FixtureFloat(r[1]), FixtureFloat(r[2]), FixtureFloat(r[3]), FixtureFloat(r[4])});
        EXPECT_EQ(word(k), std::stoul(r[5], nullptr, 16)) << r[1] << " " << r[2] << " " << r[3] << " " << r[4];
    }
}
