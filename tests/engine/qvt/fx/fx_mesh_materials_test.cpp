// The diffuse mesh classes and the depth, shadow and solid classes on the
// null device: which registers each step writes (bounded by sentinels), the
// values of the rows that carry arithmetic, the stages bound, the register
// announcements and the clone's texture references.
#include "tests/engine/qvt/fx/fx_device_fixture.h"

#include "engine/qvt/fx/fx_material_classes.h"
#include "engine/qvt/fx/fx_mesh_material_classes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fx_mesh_materials_test {

using Lines = std::vector<std::string>;
using Regs = std::vector<std::uint32_t>;

// Collects the helpers the tests share: Make creates and keeps materials, Light and Object supply
// known input, and Written, Binds and ExpectRow look at what a step did to the registers and the
// call log.
class FxMeshMaterialsTest : public fx_test::FxStartedTest {
protected:
    void TearDown() override {
        // The materials and the shadow map are given up before the base tear-down, so no reference
        // taken by a test outlives the started system.
        for (FXMaterial_c* m : made_) m->Release();
        made_.clear();
        FXSetShadowMap(nullptr, nullptr);
        fx_test::FxStartedTest::TearDown();
    }
    // The fixture keeps the reference in made_, so a caller must not release the result. The cast
    // is unchecked: M has to be the class that the code creates.
    template <class M = FXMaterial_c>
    M* Make(std::int32_t code) {
        FXMaterial_c* m = FXMaterialCreate(code);
        EXPECT_NE(m, nullptr) << code;
        if (m != nullptr) made_.push_back(m);
        return static_cast<M*>(m);
    }
    static void ExpectRow(const float* r, float x, float y, float z, float w, const std::string& what) {
        EXPECT_FLOAT_EQ(r[0], x) << what;
        EXPECT_FLOAT_EQ(r[1], y) << what;
        EXPECT_FLOAT_EQ(r[2], z) << what;
        EXPECT_FLOAT_EQ(r[3], w) << what;
    }
    // The registers of [first, first + span) a step changed from the sentinel.
    template <class Step>
    static Regs Written(bool pixel, std::uint32_t first, std::uint32_t span, Step step) {
        // Fills the watched registers with -7 before the step runs. Only one register file, pixel
        // or vertex, is watched per call.
        Sentinel(first, span, pixel);
        step();
        Regs out;
        for (std::uint32_t r = first; r < first + span; ++r) {
            const float* v = pixel ? PixelRegister(r) : VertexRegister(r);
            // One changed component is enough to count the register as written. A step that
            // uploaded exactly four times -7 would go unnoticed, so test values should stay away
            // from that number.
            if (v[0] != -7.0f || v[1] != -7.0f || v[2] != -7.0f || v[3] != -7.0f) out.push_back(r);
        }
        return out;
    }
    // Takes a start and a count, not an end: Range(23, 3) is 23, 24, 25.
    static Regs Range(std::uint32_t first, std::uint32_t count) {
        Regs out;
        for (std::uint32_t r = first; r < first + count; ++r) out.push_back(r);
        return out;
    }
    // Returns the stages bound, in call order. The prefix is 14 characters long, so the text from
    // there to the comma is the stage: a line beginning "FXBindTexture(3," gives "3".
    static Lines Binds() {
        Lines out;
        for (const std::string& l : FXCallLog())
            if (l.rfind("FXBindTexture(", 0) == 0) out.push_back(l.substr(14, l.find(',') - 14));
        return out;
    }
    // Light colour (0.5, 0.25, 1), ambient (0.2, 0.4, 0.1), shadow strength
    // 0.8, object shadow (0.3, 0.3, 0.6), deep water (0.1, 0.2, 0.3), water
    // values 5.5 and 0.25.
    static void Light(float shadowStrength = 0.8f) {
        // The 9 in each w is a marker. The rows take their w from elsewhere, a constant 1 or a
        // product without the light, so a 9 in a register means that a whole vector was copied.
        FXSetLighting(Vec4_t{0, -1, 0, 0}, Vec4_t{0.2f, 0.4f, 0.1f, 9}, Vec4_t{0.5f, 0.25f, 1.0f, 9}, shadowStrength,
                      nullptr);
        FXSetLightingKeyColours(Vec4_t{}, Vec4_t{0.3f, 0.3f, 0.6f, 9}, Vec4_t{}, Vec4_t{0.1f, 0.2f, 0.3f, 9},
                                Vec4_t{});
        FXSetWaterConstant0(5.5f);
        FXSetWaterConstant1(0.25f);
    }
    // The four tint components differ, so swapped components show in a product. alpha is passed
    // apart from the tint, on a scale of 0 to 255.
    static FXObjectParams_t Object(std::uint32_t alpha, Vec4_t tint = Vec4_t{0.5f, 1.0f, 0.25f, 0.75f}) {
        FXObjectParams_t o;
        o.tint = tint;
        o.alpha = alpha;
        return o;
    }

    std::vector<FXMaterial_c*> made_;
};

// ---- one table over the eleven classes ----

TEST_F(FxMeshMaterialsTest, EveryClassWritesItsRegistersAndBindsItsStages) {
    Light();
    FXSetShadowMap(Texture(), nullptr);
    const struct {
        std::int32_t code;
        const char* name;
        std::int32_t params;
        // Registers written by the material step and then by the object step. In each class the
        // object rows begin right after the material rows: k_diffuseclip has vs 23 to 26 and then
        // 27 to 29. An extra material row therefore moves the object rows as well.
        Regs vsMaterial, psMaterial, vsObject, psObject;
        Lines stages;
        // The bone, light and light range registers the material step must announce. The depth,
        // shadow and solid classes expect -1 for both light entries.
        FXRegisters_t announced;
    } classes[] = {
        {1, "diffuse", 5, Range(23, 3), Range(0, 4), Range(26, 3), Range(4, 4), {"3", "0"}, {48, 30, 46}},
        {7, "k_diffuse", 5, Range(23, 3), Range(0, 4), Range(26, 3), Range(4, 4), {"3", "0"}, {48, 30, 46}},
        {21, "k_treeleaf", 5, Range(23, 3), Range(0, 4), Range(26, 3), Range(4, 4), {"3", "0"}, {48, 30, 46}},
        {8, "k_diffuseclip", 8, Range(23, 4), Range(0, 6), Range(27, 3), Range(6, 4), {"3", "0", "2"}, {48, 30, 46}},
        {13, "k_levelsspecial", 7, Range(23, 4), Range(0, 4), Range(27, 3), Range(4, 4), {"1", "3", "0"},
         {48, 30, 46}},
        {2, "diffuseenv", 7, Range(23, 3), Range(0, 2), Range(26, 3), Range(2, 1), {"3", "0", "2"}, {48, 30, 46}},
        {9, "k_diffuselumi", 7, Range(23, 5), Range(0, 1), Range(28, 1), Range(1, 2), {"3", "0", "2"},
         {48, 30, 46}},
        {10, "k_diffusemasklumi", 7, Range(23, 5), Range(0, 1), Range(28, 2), Range(1, 2), {"3", "0", "2"},
         {48, 30, 46}},
        {0, "depth", 2, {}, Range(0, 1), {}, {}, {"0"}, {48, -1, -1}},
        {23, "shadow", 2, {}, Range(0, 1), {}, {}, {"0"}, {48, -1, -1}},
        {24, "solid", 3, Range(23, 1), Range(0, 1), {}, {}, {"0"}, {48, -1, -1}},
    };
    const FXObjectParams_t o = Object(128);
    for (const auto& c : classes) {
        SCOPED_TRACE(c.name);
        FXMaterial_c* m = Make(c.code);
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->GetClassName(), c.name);
        EXPECT_EQ(m->GetClassCode(), c.code);
        EXPECT_EQ(m->GetParamCount(), c.params);
        EXPECT_EQ(m->GetPassCount(), 1);
        // Values that no class announces, so a match below proves that the material step set all
        // three.
        FXPublishedRegisters() = FXRegisters_t{1, 2, 3};
        // The window runs from 20 to 31 and so covers registers below and above the expected ones;
        // a write just outside the class's own rows is caught too.
        EXPECT_EQ(Written(false, 20, 12, [&] { m->SetMaterialConstants(0); }), c.vsMaterial);
        EXPECT_EQ(FXPublishedRegisters().bones, c.announced.bones);
        EXPECT_EQ(FXPublishedRegisters().lights, c.announced.lights);
        EXPECT_EQ(FXPublishedRegisters().lightRanges, c.announced.lightRanges);
        // The step runs a second time because Written watches one register file per call.
        EXPECT_EQ(Written(true, 0, 12, [&] { m->SetMaterialConstants(0); }), c.psMaterial);
        EXPECT_EQ(Written(false, 20, 12, [&] { m->SetObjectConstants(0, o); }), c.vsObject);
        EXPECT_EQ(Written(true, 0, 12, [&] { m->SetObjectConstants(0, o); }), c.psObject);
        // Drops earlier entries, so the binds compared next come from SetTextures alone. The
        // comparison includes their order.
        FXCallLog().clear();
        m->SetTextures(0);
        EXPECT_EQ(Binds(), c.stages);
        // Pass 1 with profile 0 uploads and binds nothing and keeps the
        // announcements.
        FXPublishedRegisters() = FXRegisters_t{1, 2, 3};
        FXCallLog().clear();
        // GetPassCount is 1, so pass 1 lies past the last pass. Both upload steps run in one go,
        // since neither may write anything.
        EXPECT_TRUE(Written(false, 20, 12, [&] {
                        m->SetMaterialConstants(1);
                        m->SetObjectConstants(1, o);
                    }).empty());
        EXPECT_TRUE(Written(true, 0, 12, [&] {
                        m->SetMaterialConstants(1);
                        m->SetObjectConstants(1, o);
                    }).empty());
        m->SetTextures(1);
        EXPECT_TRUE(Binds().empty());
        EXPECT_EQ(FXPublishedRegisters().bones, 1);
        // Every colour starts at 0.6, every generator at 1/2048.
        for (std::int32_t i = 0; i < m->GetParamCount(); ++i) {
            if (m->GetParamKind(i) == FXParam_Colour)
                ExpectRow(m->GetParamFloatValue(i), 0.6f, 0.6f, 0.6f, 0.6f, m->GetParamName(i));
            if (m->GetParamKind(i) == FXParam_TexGen) {
                // Row 0 scales the first coordinate and row 1 the second, so 1/2048 stands in x of
                // one row and in y of the other.
                ExpectRow(m->GetParamTexGen(i)->row0, 1.0f / 2048.0f, 0, 0, 0, m->GetParamName(i));
                ExpectRow(m->GetParamTexGen(i)->row1, 0, 1.0f / 2048.0f, 0, 0, m->GetParamName(i));
            }
        }
    }
}

// ---- the plain member ----

TEST_F(FxMeshMaterialsTest, PlainDiffuseRowsFollowLightMaterialAndObject) {
    // Strength 0 makes the shadow term vanish: ps c3 then ends in 1 - 0 and 0.
    Light(0.0f);
    auto* m = Make<FXMaterial_DiffuseFamily_c>(1);
    m->SetMaterialConstants(0);
    ExpectRow(PixelRegister(3), 0.4f, 0.6f, 1.0f, 0.0f, "shadow strength 0: ps c3");
    ExpectRow(VertexRegister(23), 5.5f, 0.25f, 0, 0, "vs c23 water values");
    // The generator rows go up in reverse, row 1 to vs c24 and row 0 to vs c25. The second upload
    // marks each row in a different component to confirm it.
    ExpectRow(VertexRegister(24), 0, 1.0f / 2048.0f, 0, 0, "vs c24 generator row 1");
    ExpectRow(VertexRegister(25), 1.0f / 2048.0f, 0, 0, 0, "vs c25 generator row 0");
    // The colour comes from the lighting state but w is 1, not the 9 that Light passed.
    ExpectRow(PixelRegister(0), 0.3f, 0.3f, 0.6f, 1, "ps c0 object shadow");
    ExpectRow(PixelRegister(1), 0.1f, 0.2f, 0.3f, 1, "ps c1 deep water");
    ExpectRow(PixelRegister(2), 1, 1, 1, 1, "ps c2");
    // The generator rows as they stand at upload time.
    m->tgDiffuse.row0[2] = 0.75f;
    // The field is changed directly, with no setter, so the next upload has to read the rows
    // afresh.
    m->tgDiffuse.row1[3] = -2.0f;
    Light(0.8f);
    m->SetParamFloat("fShadowTransp", 0.5f);
    m->SetMaterialConstants(0);
    ExpectRow(VertexRegister(24), 0, 1.0f / 2048.0f, 0, -2, "moved row 1");
    ExpectRow(VertexRegister(25), 1.0f / 2048.0f, 0, 0.75f, 0, "moved row 0");
    // The strength is read back from the lighting state instead of being repeated here. If it is
    // still 0.8, s is 0.5 x 0.8 x 0.5 = 0.2 and the row is 0.4, 0.6, 0.8, 0.2.
    const float s = 0.5f * FXGetLighting().shadowStrength * 0.5f;
    // With s at 0 the next check would only repeat the case of strength 0 above.
    ASSERT_GT(s, 0.0f);
    ExpectRow(PixelRegister(3), 0.4f, 0.6f, 1.0f - s, s, "s = fShadowTransp x shadow strength x 0.5");

    const float lumi[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    m->SetParamColor("cLuminosity", lumi);
    const struct {
        Vec4_t tint;
        std::uint32_t alpha;
    } objects[] = {{{0.5f, 1.0f, 0.25f, 0.75f}, 255}, {{0.5f, 1.0f, 0.25f, 0.75f}, 0}, {{0, 0, 0, 0}, 51}};
    // The cases change one thing at a time: alpha 255 against 0 with the same tint, then a zero
    // tint that must clear the tinted rows but leave alpha alone.
    for (const auto& ob : objects) {
        // Reads the tint as an array of four floats, which relies on the members of Vec4_t lying
        // next to each other from x on.
        const float* c = &ob.tint.x;
        m->SetObjectConstants(0, Object(ob.alpha, ob.tint));
        const std::string at = "alpha " + std::to_string(ob.alpha) + " tint " + std::to_string(c[0]);
        // cDiffuse is still at its start value of 0.6, so a tint of 0.5 gives 0.3 in x.
        ExpectRow(VertexRegister(26), c[0] * 0.6f, c[1] * 0.6f, c[2] * 0.6f, c[3] * 0.6f, "vs c26 " + at);
        // Ambient x cDiffuse x tint: x is 0.2 x 0.6 x 0.5 = 0.06. The fourth component takes no
        // ambient, only 0.6 x tint w.
        ExpectRow(VertexRegister(27), 0.2f * 0.6f * c[0], 0.4f * 0.6f * c[1], 0.1f * 0.6f * c[2], 0.6f * c[3],
                  "vs c27 ambient " + at);
        ExpectRow(VertexRegister(28), 0.5f * 0.6f * c[0], 0.25f * 0.6f * c[1], 1.0f * 0.6f * c[2], 0.6f * c[3],
                  "vs c28 light " + at);
        ExpectRow(PixelRegister(4), 0.1f * c[0], 0.2f * c[1], 0.3f * c[2], 0.4f * c[3], "ps c4 lumi " + at);
        // The object's alpha travels alone in w and is not multiplied by the tint: the case with a
        // zero tint still gives 51 / 255.
        ExpectRow(PixelRegister(5), 1.2f, 0, 0, float(ob.alpha) / 255.0f, "ps c5 " + at);
        // The pixel side gets the same two products as vs c28 and c27, the light row first and the
        // ambient row after it.
        ExpectRow(PixelRegister(6), 0.5f * 0.6f * c[0], 0.25f * 0.6f * c[1], 1.0f * 0.6f * c[2], 0.6f * c[3],
                  "ps c6 " + at);
        ExpectRow(PixelRegister(7), 0.2f * 0.6f * c[0], 0.4f * 0.6f * c[1], 0.1f * 0.6f * c[2], 0.6f * c[3],
                  "ps c7 " + at);
    }
    // Reads what the last round of the loop left behind, so the case with alpha 51 must stay last.
    // The comparison is exact, as are the two for 255 and 0 after it.
    EXPECT_EQ(PixelRegister(5)[3], 0.2f) << "51 / 255";
    m->SetObjectConstants(0, Object(255));
    EXPECT_EQ(PixelRegister(5)[3], 1.0f);
    m->SetObjectConstants(0, Object(0));
    EXPECT_EQ(PixelRegister(5)[3], 0.0f);
}

// ---- the other diffuse members: the rows that differ ----

TEST_F(FxMeshMaterialsTest, OtherDiffuseMembersPlaceTheirOwnRows) {
    Light();
    const float s = FXGetLighting().shadowStrength * 0.5f;  // fShadowTransp 1
    const float clip[4] = {1, 2, 3, 4}, tex0[4] = {0.0625f, 0.0625f, -2, -3}, env[4] = {0.2f, 0.4f, 0.6f, 0.8f};
    const float lumi[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    // 102 / 255 is 0.4, the w expected in the alpha rows below.
    const FXObjectParams_t o = Object(102);

    // This class uploads its clip bounds first and adds vTex0 at vs c24. Compared with the plain
    // class, generator row 0 moves from vs c25 to c26, the shadow row from ps c3 to c5 and the
    // alpha row from ps c5 to c7.
    auto* cl = Make<FXMaterial_DiffuseFamily_c>(8);
    cl->SetParamFloat("fShadowTransp", 1.0f);
    cl->SetParamFloat4("vClipBounds", clip);
    cl->SetParamFloat4("vTex0", tex0);
    cl->SetMaterialConstants(0);
    ExpectRow(VertexRegister(24), 0.0625f, 0.0625f, -2, -3, "clip vs c24 vTex0");
    ExpectRow(VertexRegister(26), 1.0f / 2048.0f, 0, 0, 0, "clip vs c26 generator row 0");
    ExpectRow(PixelRegister(0), 1, 2, 3, 4, "clip ps c0 bounds");
    ExpectRow(PixelRegister(3), 0, 1, 0, 1, "clip ps c3");
    ExpectRow(PixelRegister(5), 0.4f, 0.6f, 1 - s, s, "clip ps c5 shadow row");
    cl->SetObjectConstants(0, o);
    ExpectRow(PixelRegister(7), 1.2f, 0, 0, 0.4f, "clip ps c7 alpha row");
    ExpectRow(VertexRegister(29), 0.5f * 0.6f * 0.5f, 0.25f * 0.6f, 0.6f * 0.25f, 0.6f * 0.75f, "clip vs c29");

    auto* lv = Make<FXMaterial_DiffuseFamily_c>(13);
    lv->SetParamFloat4("vTex0", tex0);
    lv->SetMaterialConstants(0);
    ExpectRow(VertexRegister(24), 0.0625f, 0.0625f, -2, -3, "levels vs c24 vTex0");
    ExpectRow(PixelRegister(0), 0.3f, 0.3f, 0.6f, 1, "levels ps c0 object shadow");
    // Light ran with strength 0.8, yet the row expected is the one the plain class gives for
    // strength 0.
    ExpectRow(PixelRegister(3), 0.4f, 0.6f, 1, 0, "levels ps c3");
    lv->SetObjectConstants(0, o);
    // The alpha row of this class carries 2 and 1 in y and z, where the plain class has zeros.
    ExpectRow(PixelRegister(5), 1.2f, 2, 1, 0.4f, "levels ps c5");

    // This class packs its pixel constants tighter: cEnv in ps c0, the shadow terms in z and w of
    // ps c1, and alpha in w of ps c2.
    auto* en = Make<FXMaterial_DiffuseFamily_c>(2);
    en->SetParamColor("cEnv", env);
    en->SetParamColor("cLuminosity", lumi);
    en->SetParamFloat("fShadowTransp", 1.0f);
    en->SetMaterialConstants(0);
    ExpectRow(PixelRegister(0), 0.2f, 0.4f, 0.6f, 0.8f, "env ps c0 cEnv");
    ExpectRow(PixelRegister(1), 0, 1, 1 - s, s, "env ps c1");
    // vs c27 then holds luminosity and ambient in one row: x is (0.1 + 0.2 x 0.6) x 0.5 = 0.11,
    // and w is (0.4 + 0.6) x 0.75 = 0.75, without the light's w.
    en->SetObjectConstants(0, o);
    // (cLuminosity + ambient x cDiffuse) x C.
    ExpectRow(VertexRegister(27), (0.1f + 0.2f * 0.6f) * 0.5f, (0.2f + 0.4f * 0.6f) * 1.0f,
              (0.3f + 0.1f * 0.6f) * 0.25f, (0.4f + 0.6f) * 0.75f, "env vs c27");
    ExpectRow(PixelRegister(2), 0, 0, 0, 0.4f, "env ps c2 alpha");

    // Both luminosity classes share these rows. The 7 and the 8 mark one row each of the lumi
    // generator, whose rows are not neighbours: row 1 goes to vs c23 and row 0 to vs c26.
    for (std::int32_t code : {9, 10}) {
        auto* lu = Make<FXMaterial_DiffuseFamily_c>(code);
        lu->SetParamColor("cLuminosity", lumi);
        lu->tgLumiMap.row0[3] = 7.0f;
        lu->tgLumiMap.row1[2] = 8.0f;
        lu->SetMaterialConstants(0);
        ExpectRow(VertexRegister(23), 0, 1.0f / 2048.0f, 8, 0, "lumi vs c23 lumi row 1");
        ExpectRow(VertexRegister(26), 1.0f / 2048.0f, 0, 0, 7, "lumi vs c26 lumi row 0");
        // Light x cDiffuse is already uploaded by the material step here, so it holds no tint:
        // 0.3, 0.15, 0.6, 0.6.
        ExpectRow(VertexRegister(27), 0.6f * 0.5f, 0.6f * 0.25f, 0.6f, 0.6f, "lumi vs c27 cDiffuse x light");
        lu->SetObjectConstants(0, o);
        ExpectRow(PixelRegister(1), 0.5f * (0.1f + 0.6f * 0.2f), 1.0f * (0.2f + 0.6f * 0.4f),
                  0.25f * (0.3f + 0.6f * 0.1f), 0.75f * (0.4f + 0.6f), "lumi ps c1");
        // Class 10 needs the same product in the vertex stage, so vs c29 is compared with the
        // pixel row just checked.
        if (code == 10) ExpectRow(VertexRegister(29), PixelRegister(1)[0], PixelRegister(1)[1], PixelRegister(1)[2],
                                  PixelRegister(1)[3], "mask lumi vs c29");
    }
}

// DiffuseEnv's environment map reaches stage 2 as a cube; the luminosity
// members bind their lumi map there.
TEST_F(FxMeshMaterialsTest, SecondMapGoesToStageTwo) {
    // The normalization map is a cube the system already holds, so the test does not have to make
    // one.
    auto* cube = static_cast<RenderCubeMap_c*>(FXGetNormalizationMap());
    FXMaterial_c* env = Make(2);
    env->SetParamTexture("texEnv", cube);
    // The device's own log is used here instead of FXCallLog, because the question is which
    // texture reaches stage 2 and not only that something is bound there.
    platform::d3d9null::call_log().clear();
    env->SetTextures(0);
    // The wanted line names the device texture inside the cube, so binding another texture to the
    // same stage does not match.
    const std::string want = "SetTexture(2, " + platform::d3d9null::name_of(cube->texture()) + ")";
    const Lines binds = Calls("SetTexture(2");
    EXPECT_NE(std::find(binds.begin(), binds.end(), want), binds.end());

    RenderTextureObject_c* lumi = Texture();
    FXMaterial_c* lu = Make(9);
    lu->SetParamTexture("texLumiMap", lumi);
    platform::d3d9null::call_log().clear();
    lu->SetTextures(0);
    const std::string wantLumi =
        "SetTexture(2, " + platform::d3d9null::name_of(static_cast<RenderTexture_c*>(lumi)->texture()) + ")";
    const Lines lumiBinds = Calls("SetTexture(2");
    EXPECT_NE(std::find(lumiBinds.begin(), lumiBinds.end(), wantLumi), lumiBinds.end());
}

// ---- clones ----

TEST_F(FxMeshMaterialsTest, ClonesAddOneReferencePerTextureAndCopyValues) {
    RenderTextureObject_c* a = Texture();
    RenderTextureObject_c* b = Texture();
    for (std::int32_t code : {1, 8, 2, 9, 0, 24}) {
        SCOPED_TRACE(code);
        FXMaterial_c* m = Make(code);
        m->SetParamTexture("texDiffuse", a);
        // The second texture slot of the class, when it has one.
        std::int32_t second = -1;
        // The search starts at 1 because parameter 0 is texDiffuse, set just above. second stays
        // -1 for a class with no other texture, and b must then gain no reference.
        for (std::int32_t i = 1; i < m->GetParamCount() && second < 0; ++i)
            if (m->GetParamKind(i) == FXParam_Texture) second = i;
        if (second >= 0) m->SetParamTexture(second, b);
        m->alphacut = 40;
        // Counted after both textures are set, so the references held by m are included and any
        // rise comes from the clone alone.
        const std::uint32_t refsA = a->refCount(), refsB = b->refCount();
        FXMaterial_c* copy = m->Clone();
        EXPECT_EQ(copy->GetClassCode(), code);
        EXPECT_EQ(a->refCount(), refsA + 1);
        EXPECT_EQ(b->refCount(), refsB + (second >= 0 ? 1 : 0));
        EXPECT_EQ(copy->GetParamTextureSlot(0)->texture, a);
        EXPECT_EQ(copy->alphacut, 40);
        copy->Release();
        EXPECT_EQ(a->refCount(), refsA) << "the clone's destruction gives its references back";
        EXPECT_EQ(b->refCount(), refsB);
    }
    // Covers the plain values next to the references: a float, one element of a generator row and
    // one colour component.
    auto* d = Make<FXMaterial_DiffuseFamily_c>(7);
    d->fShadowTransp = 0.25f;
    d->tgDiffuse.row0[1] = 3.0f;
    d->cDiffuse[2] = 0.125f;
    auto* c = static_cast<FXMaterial_DiffuseFamily_c*>(d->Clone());
    // The clone comes with a reference of its own, so it is handed to made_ for the tear-down to
    // release.
    made_.push_back(c);
    EXPECT_FLOAT_EQ(c->fShadowTransp, 0.25f);
    EXPECT_FLOAT_EQ(c->tgDiffuse.row0[1], 3.0f);
    EXPECT_FLOAT_EQ(c->cDiffuse[2], 0.125f);
}

// ---- depth, shadow, solid ----

TEST_F(FxMeshMaterialsTest, AlphaCutAndSolidRows) {
    const struct {
        std::int32_t alphacut;
        float w;
    } cuts[] = {{128, 128.0f / 255.0f}, {0, 0.0f}, {255, 1.0f}};
    for (std::int32_t code : {0, 23}) {
        FXMaterial_c* m = Make(code);
        EXPECT_EQ(m->alphacut, 128) << "the default";
        // A non-zero colour, so the zeros expected in x, y and z prove that these two classes do
        // not upload cColor.
        const float colour[4] = {0.9f, 0.8f, 0.7f, 0.6f};
        m->SetParamColor("cColor", colour);
        for (const auto& c : cuts) {
            // Set on the same material between uploads, so each upload must convert the current
            // value: 128 / 255 is about 0.502 and goes into w.
            m->alphacut = c.alphacut;
            m->SetMaterialConstants(0);
            ExpectRow(PixelRegister(0), 0, 0, 0, c.w, "alphacut " + std::to_string(c.alphacut));
        }
    }
    EXPECT_NEAR(128.0f / 255.0f, 0.50196f, 1e-5f);
    // Unlike the two classes above, this one does upload cColor, to ps c0, while fScale goes to
    // the vertex side.
    FXMaterial_c* solid = Make(24);
    const float scale[4] = {0.01f, 0.02f, 0.5f, 1.5f}, colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    solid->SetParamFloat4("fScale", scale);
    solid->SetParamColor("cColor", colour);
    solid->SetMaterialConstants(0);
    ExpectRow(VertexRegister(23), 0.01f, 0.02f, 0.5f, 1.5f, "solid vs c23 fScale");
    ExpectRow(PixelRegister(0), 0.25f, 0.5f, 0.75f, 1.0f, "solid ps c0 cColor");
}

// The mesh drawing's auxiliary materials are the real classes now.
TEST_F(FxMeshMaterialsTest, FactoryAndNamesGiveTheClasses) {
    const struct {
        std::int32_t code;
        const char* name;
    } names[] = {{0, "depth"},         {1, "diffuse"},        {2, "diffuseenv"},        {7, "k_diffuse"},
                 {8, "k_diffuseclip"}, {9, "k_diffuselumi"},  {10, "k_diffusemasklumi"}, {13, "k_levelsspecial"},
                 {21, "k_treeleaf"},   {23, "shadow"},        {24, "solid"}};
    for (const auto& n : names) {
        // Creation by name gives the test a reference that made_ does not hold, so it is released
        // at the end of each round.
        FXMaterial_c* byName = FXMaterialCreateByName(n.name);
        ASSERT_NE(byName, nullptr) << n.name;
        EXPECT_EQ(byName->GetClassCode(), n.code);
        byName->Release();
    }
    EXPECT_NE(dynamic_cast<FXMaterial_Shadow_c*>(Make(FXMaterialCode_Shadow)), nullptr);
    EXPECT_NE(dynamic_cast<FXMaterial_depth_c*>(Make(FXMaterialCode_Depth)), nullptr);
    EXPECT_NE(dynamic_cast<FXMaterial_Solid_c*>(Make(FXMaterialCode_Solid)), nullptr);
    // Labels are looked up by parameter index, so these lines also fix the order: the diffuse map
    // is parameter 0 and the second map parameter 1.
    EXPECT_STREQ(Make(7)->GetParamLabel(0), "Diffuse map");
    EXPECT_STREQ(Make(2)->GetParamLabel(1), "Environment map");
    EXPECT_STREQ(Make(10)->GetParamLabel(1), "Lumi map");
    EXPECT_EQ(Make(8)->GetParamFlag(5), 0) << "vClipBounds is not editable";
    EXPECT_EQ(Make(24)->GetParamFlag(1), 0) << "cColor is not editable";
}

}  // namespace fx_mesh_materials_test
