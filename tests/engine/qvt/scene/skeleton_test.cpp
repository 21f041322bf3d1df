/*
 * Checks how a skeleton is read, how its bone names are turned into flags and special bones, and
 * how a pose becomes a matrix palette and bounding boxes. Block writes a skeleton to a temporary
 * file and returns its bytes, which Read parses from memory; tests can alter the bytes in between
 * to provoke a refusal. Pose supplies fixed bone transforms in place of a real animation. Palette
 * results are compared with matrices built separately from the same transforms.
 */
#include "engine/qvt/scene/skeleton.h"

#include "engine/qvt/geom/matrix.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/scene/animation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace platform;

namespace {

// The parent is an index into the same list, with -1 for none, and has to come before the child.
struct BoneSpec {
    const char* name;
    std::int32_t parent;
};

// The biped of nine bones.
const BoneSpec kBiped[] = {{"bip01", -1},         {"bip01 pelvis", 0},    {"bip01 spine", 1},
                           {"bip01 spine1", 2},   {"bip01 neck", 3},      {"bip01 head", 4},
                           {"Bip01 L Clavicle", 4}, {"Bip01 L UpperArm", 6}, {"bip01 l thigh", 1}};

// SetUp fills this in before each test; Block depends on it for a place to write.
std::string g_dir;
// Warning callbacks are plain functions, so what they collect has to live outside the test.
std::vector<std::string> warnings;
void CollectWarning(const char* text) { warnings.push_back(text); }

std::vector<std::uint8_t> ReadSkeletonFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Writes a block: version 2 through Skeleton_c, version 1 by hand.
std::vector<std::uint8_t> Block(const std::vector<BoneSpec>& spec, int version, const std::vector<D3DXMATRIX>* offsets = nullptr) {
    const std::string path = g_dir + "/skeleton.bin";
    // Read passes the same number, 0x00040008, so both directions agree on it.
    Writeable_c out(path.c_str(), 0x00040008);
    EXPECT_TRUE(out.Open());
    if (version == 2) {
        Skeleton_c s;
        s.Allocate(static_cast<std::int32_t>(spec.size()));
        for (std::size_t i = 0; i < spec.size(); ++i) {
            std::strncpy(s.bones[i].name, spec[i].name, 31);
            s.bones[i].parent = spec[i].parent;
            if (offsets != nullptr) s.bones[i].offsetMatrix = (*offsets)[i];
        }
        EXPECT_TRUE(s.Serialize(&out));
    } else {
        // The older layout is a label, a count and then, for each bone, a name, a parent, ten
        // floats and a flag word. It holds no offset matrix, so the reader has to supply one.
        std::uint32_t label = Serializeable_c::LabelHash("Skeleton");
        out.Serialize(&label, 4);
        std::int32_t count = static_cast<std::int32_t>(spec.size());
        out.Serialize(&count, 4);
        for (const BoneSpec& b : spec) {
            // The buffer starts zeroed and at most 31 characters are copied, so the name always
            // ends in a null.
            char name[32] = {};
            std::strncpy(name, b.name, 31);
            out.SerializeString(name, 32);
            std::int32_t parent = b.parent;
            out.Serialize(&parent, 4);
            float zeros[10] = {};
            out.Serialize(zeros, 40);
            std::uint32_t flags = 0;
            out.Serialize(&flags, 4);
        }
    }
    EXPECT_TRUE(out.Close());
    return ReadSkeletonFile(path);
}

// Returns the result of Serialize, which is false for refused data. The bytes have to outlive the
// call only.
bool Read(Skeleton_c& s, const std::vector<std::uint8_t>& bytes) {
    Readable_c in(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "skeleton.bin", 0x00040008);
    EXPECT_TRUE(in.Open());
    return s.Serialize(&in);
}

// A pose per bone.
class Pose : public Animation_c {
public:
    explicit Pose(std::vector<BoneTransform_t> bones) : bones_(std::move(bones)) {}
    bool Advance(double) override { return true; }
    BoneTransform_t* GetTransform(BoneTransform_t* out, std::int32_t bone) override {
        *out = bones_[bone];
        return out;
    }
    std::int32_t GetFrameCount() override { return 1; }
    std::int32_t GetBoneCount() override { return static_cast<std::int32_t>(bones_.size()); }
    const char* GetName() override { return "pose"; }
    Animation_c* Clone() override { return nullptr; }
    AnimationData_i* GetData() override { return nullptr; }
    std::int32_t GetKind() override { return 0; }

private:
    std::vector<BoneTransform_t> bones_;
};

// The angle is in radians. A turn of 0 about any unit axis is the identity, which is how the tests
// write a bone that only moves.
BoneTransform_t Turn(float ax, float ay, float az, float angle, float tx, float ty, float tz) {
    const D3DXVECTOR3 axis{ax, ay, az};
    D3DXQUATERNION q;
    D3DXQuaternionRotationAxis(&q, &axis, angle);
    return BoneTransform_t{{q.x, q.y, q.z, q.w}, {tx, ty, tz}, 0};
}

// Vectors are rows here, so the translation belongs in the fourth row and a child's matrix is
// multiplied from the left of its parent's.
D3DXMATRIX Local(const BoneTransform_t& t) {
    const D3DXQUATERNION q{t.rotation[0], t.rotation[1], t.rotation[2], t.rotation[3]};
    D3DXMATRIX m;
    D3DXMatrixRotationQuaternion(&m, &q);
    m._41 = t.translation[0];
    m._42 = t.translation[1];
    m._43 = t.translation[2];
    return m;
}

void ExpectNear(const D3DXMATRIX& a, const D3DXMATRIX& b, const char* what, int bone) {
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(a.f[k], b.f[k], 1e-4f) << what << " bone " << bone << " element " << k;
}

class SkeletonTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_dir = testing::TempDir() + "skeleton_XXXXXX";
        // A fatal failure in SetUp skips the test body, so no test writes to a directory that was
        // not made.
        ASSERT_NE(mkdtemp(g_dir.data()), nullptr);
    }
    void TearDown() override { std::filesystem::remove_all(g_dir); }
};

}  // namespace

TEST_F(SkeletonTest, NamesGiveRootSpecialBonesAndFlags) {
    Skeleton_c s;
    ASSERT_TRUE(Read(s, Block(std::vector<BoneSpec>(std::begin(kBiped), std::end(kBiped)), 2)));
    EXPECT_EQ(s.GetBoneCount(), 9);
    EXPECT_STREQ(s.bones[7].name, "bip01 l upperarm");  // lower-cased
    EXPECT_EQ(s.rootBone, 1);
    // -1 marks a slot for which this skeleton has no bone. The others hold bone indices, such as 5
    // for the head and 8 for the left thigh.
    const std::int32_t special[6] = {-1, 7, 5, 3, -1, 8};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(s.specialBones[k], special[k]) << k;
    for (int i = 0; i < 9; ++i) {
        // The flag starts at spine1, bone 3, and passes down to its descendants 4 to 7. The thigh
        // hangs from the pelvis and stays without it.
        EXPECT_EQ((s.bones[i].flags & BoneFlag_UpperBody) != 0, i >= 3 && i <= 7) << i;
        // The clavicle is bone 6 and the upper arm its child, so both carry the flag.
        EXPECT_EQ((s.bones[i].flags & BoneFlag_LeftArm) != 0, i == 6 || i == 7) << i;
        EXPECT_EQ(s.bones[i].flags & BoneFlag_RightArm, 0u) << i;
    }
    // Written and read again, then compared.
    Skeleton_c t;
    ASSERT_TRUE(Read(t, Block(std::vector<BoneSpec>(std::begin(kBiped), std::end(kBiped)), 2)));
    EXPECT_TRUE(s.IsSameAs(&t));
    // A shift of 0.05 in a single offset matrix is already enough to make two skeletons differ.
    t.bones[4].offsetMatrix._42 += 0.05f;
    EXPECT_FALSE(s.IsSameAs(&t));

    struct Case {
        std::vector<BoneSpec> bones;
        std::int32_t root;
    };
    // A bone called bone01 becomes the root, and without one the second case falls back to index
    // 1. A match at index 0 does not end the search.
    const Case roots[] = {
        {{{"root", -1}, {"hips", 0}, {"bone01", 1}}, 2},
        {{{"root", -1}, {"hips", 0}, {"chest", 1}}, 1},
        {{{"bone01", -1}, {"hips", 0}, {"bone01", 1}}, 2},  // found at 0: the search goes on
    };
    for (const Case& c : roots) {
        Skeleton_c r;
        ASSERT_TRUE(Read(r, Block(c.bones, 2)));
        EXPECT_EQ(r.rootBone, c.root);
    }
    Skeleton_c tb;
    ASSERT_TRUE(Read(tb, Block({{"a", -1}, {"b", 0}, {"bip01 spine1", 1}, {"bottom half", 2}, {"top part", 1},
                                {"bip01 r hand", 2}},
                               2)));
    // Names can overrule the hierarchy: "bottom half" is a child of spine1 yet is left out, while
    // "top part" hangs beside spine1 and is still counted in.
    EXPECT_EQ(tb.bones[3].flags & BoneFlag_UpperBody, 0u);
    EXPECT_NE(tb.bones[4].flags & BoneFlag_UpperBody, 0u);
    EXPECT_NE(tb.bones[5].flags & BoneFlag_RightArm, 0u);
}

TEST_F(SkeletonTest, VersionOneAndRefusals) {
    Skeleton_c s;
    ASSERT_TRUE(Read(s, Block(std::vector<BoneSpec>(std::begin(kBiped), std::end(kBiped)), 1)));
    // Version 1 data has no offset matrices, and the identity takes their place.
    EXPECT_TRUE(D3DXMatrixIsIdentity(&s.bones[5].offsetMatrix));
    EXPECT_EQ(s.specialBones[2], 5);

    WarningCallbacks().Add(&CollectWarning);
    warnings.clear();
    Skeleton_c bad;
    EXPECT_FALSE(Read(bad, Block({{"a", -1}, {"b", 0}, {"c", 5}}, 2)));  // a parent after its child
    // A refused skeleton is left without bones, so a caller that ignores the result finds nothing
    // half read.
    EXPECT_EQ(bad.GetBoneCount(), 0);
    std::vector<std::uint8_t> many = Block({{"a", -1}}, 2);
    // The count starts at offset 8, after four leading bytes and the four-byte label, with its low
    // byte first. Setting two bytes to 1 gives 0x0101, which is 257.
    many[8] = 0x01;
    many[9] = 0x01;  // 257 bones
    EXPECT_FALSE(Read(bad, many));
    // One warning for each refusal; the second is checked for the name of the data it came from.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[1].find("skeleton.bin"), std::string::npos);
    WarningCallbacks().Remove(&CollectWarning);
}

TEST_F(SkeletonTest, UnknownLabelIsFatal) {
    std::vector<std::uint8_t> bytes = Block({{"a", -1}}, 2);
    // Offset 4 is the first byte of the label, so changing it leaves a value that matches no known
    // layout.
    bytes[4] ^= 0x55;
    // Set before the child process starts, which inherits it and puts it in the message.
    std::strcpy(g_currentMeshName, "hero.cms");
    EXPECT_EXIT(
        {
            Skeleton_c s;
            Read(s, bytes);
        },
        testing::ExitedWithCode(1), "Skeleton_c::Serialize\\(\\): no known label found\\. Mesh: hero\\.cms");
}

TEST_F(SkeletonTest, PaletteAgainstClosedFormWorldMatrices) {
    // root, pelvis, spine1, head, a bone under the head, a thigh.
    const std::vector<BoneSpec> spec = {{"bip01", -1},      {"bip01 pelvis", 0}, {"bip01 spine1", 1},
                                        {"bip01 head", 2},  {"bip01 ponytail", 3}, {"bip01 l thigh", 1}};
    std::vector<D3DXMATRIX> offsets(spec.size());
    // Every bone gets a different offset, so a palette entry built with another bone's matrix
    // would not match.
    for (std::size_t i = 0; i < spec.size(); ++i) D3DXMatrixTranslation(&offsets[i], -1.0f * i, 0.5f, 2.0f);
    Skeleton_c s;
    ASSERT_TRUE(Read(s, Block(spec, 2, &offsets)));
    const float quarter = 1.5707964f;
    // Bone 0 is moved by 99 on each axis on purpose: if its transform leaked into any result, the
    // error would be far above the tolerance.
    std::vector<BoneTransform_t> pose = {Turn(1, 0, 0, 0, 99, 99, 99),         Turn(0, 1, 0, quarter, 0, 10, 0),
                                         Turn(1, 0, 0, 0, 0, 5, 0),             Turn(0, 0, 1, quarter, 0, 3, 0),
                                         Turn(1, 0, 0, 0, 1, 0, 0),             Turn(1, 0, 0, quarter, 2, 0, 0)};
    // World matrices: local x parent's world (bone 0 contributes nothing).
    std::vector<D3DXMATRIX> world(spec.size());
    // Parents come before children, so the parent's world matrix is ready when it is needed. The
    // head, for example, ends up at y = 3 + 5 + 10 = 18. Entry 0 is neither computed nor read.
    for (std::size_t i = 1; i < spec.size(); ++i) {
        world[i] = Local(pose[i]);
        if (spec[i].parent > 0) MatrixMultiply(&world[i], &world[i], &world[spec[i].parent]);
    }
    auto expected = [&](std::size_t i, const D3DXMATRIX& w) {
        D3DXMATRIX e;
        MatrixMultiply(&e, &offsets[i], &w);
        return e;
    };
    auto collapsed = [&](std::size_t special) {
        D3DXMATRIX c = world[special];
        // Clears the first three rows and keeps the fourth, the translation. Every vertex then
        // lands on the special bone's position, whatever its own coordinates, so the hidden part
        // shrinks to a point.
        std::memset(c.f, 0, 12 * sizeof(float));
        return c;
    };
    D3DXMATRIX sentinel;
    // A recognisable pattern fills the output beforehand, so a write to entry 0 would be noticed.
    std::memset(sentinel.f, 0x7F, sizeof sentinel.f);

    struct Case {
        std::uint32_t hide;
        std::uint32_t flags;
        int collapse_to[6];  // per bone: -1 unchanged, else the special bone
    };
    // Hiding the head takes the bone below it along, and hiding the upper body takes everything
    // from spine1 down the chain; the thigh is never touched. With both set, the outer bone
    // decides where the head goes.
    const Case cases[] = {
        {0, 0, {-1, -1, -1, -1, -1, -1}},
        {AnimHide_Head, 0, {-1, -1, -1, 3, 3, -1}},
        {AnimHide_UpperBody, 0, {-1, -1, 2, 2, 2, -1}},
        {AnimHide_Head | AnimHide_UpperBody, 0, {-1, -1, 2, 2, 2, -1}},  // nested: onto spine1
    };
    for (const Case& c : cases) {
        Pose anim(pose);
        anim.hiddenParts = c.hide;
        std::vector<D3DXMATRIX> out(spec.size(), sentinel);
        s.BuildPalette(&anim, out.data());
        EXPECT_EQ(std::memcmp(out[0].f, sentinel.f, sizeof sentinel.f), 0);  // entry 0 untouched
        for (std::size_t i = 1; i < spec.size(); ++i) {
            const int to = c.collapse_to[i];
            ExpectNear(out[i], expected(i, to < 0 ? world[i] : collapsed(static_cast<std::size_t>(to))), "hide", int(i));
        }
    }
    // No root motion: bone 1's translation is gone, its rotation stays.
    Pose still(pose);
    still.SetFlags(AnimFlag_NoRootMotion);
    std::vector<D3DXMATRIX> out(spec.size(), sentinel);
    s.BuildPalette(&still, out.data());
    D3DXMATRIX w1 = Local(pose[1]);
    w1._41 = w1._42 = w1._43 = 0;
    ExpectNear(out[1], expected(1, w1), "no root motion", 1);
}

TEST_F(SkeletonTest, BoxesOverASkin) {
    // A one-bone skin over a one-frame pose source with shared data.
    class Data : public AnimationData_i {
    public:
        // Each instance points back to this data, which therefore has to outlive it.
        Animation_c* CreateInstance() override {
            struct Source : Pose {
                explicit Source(AnimationData_i* d) : Pose({Turn(1, 0, 0, 0, 0, 0, 0), Turn(1, 0, 0, 0, 3, 4, 5)}), d_(d) {}
                AnimationData_i* GetData() override { return d_; }
                AnimationData_i* d_;
            };
            return new Source(this);
        }
        bool Serialize(Serializeable_c*) override { return true; }
    };
    Skeleton_c s;
    ASSERT_TRUE(Read(s, Block({{"bip01", -1}, {"bip01 pelvis", 0}}, 2)));
    // All three vertices follow bone 1, which the pose moves by (3, 4, 5). The first lies far out
    // at 100, so it would be obvious in the boxes if it were counted.
    const SkinVertex_t verts[3] = {{{100, 100, 100}, {1, 0, 0, 0}, {1, 0, 0, 0}, 0},
                                   {{1, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, 0},
                                   {{-1, 2, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, 0}};
    Data data;
    const AnimSkin_t skin{&s, verts, 3};
    data.CalcBoxes(&skin);
    EXPECT_EQ(data.boxCount, 3);
    // Vertices 1 and 2 have x = 1 and x = -1; moved by 3 they give 4 and 2. The largest y is 2 + 4
    // = 6.
    EXPECT_FLOAT_EQ(data.boxes[0].min.x, 2.0f);  // vertex 0 takes no part
    EXPECT_FLOAT_EQ(data.boxes[0].max.x, 4.0f);
    EXPECT_FLOAT_EQ(data.boxes[0].max.y, 6.0f);
    EXPECT_EQ(std::memcmp(&data.boxes[0], &data.boxes[2], sizeof(BoundingBox_t)), 0);  // one frame
    // This box leaves out the root bone's movement of 3, so the smallest x stays at -1.
    EXPECT_FLOAT_EQ(data.boxes[1].min.x, -1.0f);  // without root motion
    // With vertex 0 left out, a skin of one vertex has nothing to measure, and every box must come
    // out empty.
    const AnimSkin_t only_first{&s, verts, 1};
    data.CalcBoxes(&only_first);
    for (const BoundingBox_t& b : data.boxes) EXPECT_TRUE(BoundingBox_IsEmpty(&b));
    data.refCount = 0;  // on the stack: no release
}
