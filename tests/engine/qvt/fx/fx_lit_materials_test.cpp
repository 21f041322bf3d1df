// The specular, environment, bump-mapped, unlit, flame and sky material
// classes on the null device: what each uploads (rows bounded by sentinels),
// binds (the FX call log and the device's SetTexture) and announces.
#include "tests/engine/qvt/fx/fx_device_fixture.h"

#include "engine/qvt/fx/fx_lit_material_classes.h"
#include "engine/qvt/fx/fx_material_classes.h"
#include "engine/qvt/kernel/files/file_system.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fx_lit_materials_test {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Fixture for the lit material tests. It owns the materials a test makes and, when a test asks for
// one, a temporary data folder with the file registry running on it. The helpers follow one
// pattern: set known light and object inputs, run a single upload or bind step, then compare the
// registers or the logs it left.
class FxLitMaterialsTest : public fx_test::FxStartedTest {
protected:
    // The order matters. Materials are released while the file registry and the started device are
    // still up, the folder is deleted only after the registry that reads from it has shut down,
    // and the base fixture goes last.
    void TearDown() override {
        for (FXMaterial_c* m : made_) m->Release();
        made_.clear();
        if (files_) ModuleFile_c::Instance()->Shutdown();
        if (!root_.empty()) fs::remove_all(root_);
        fx_test::FxStartedTest::TearDown();
    }
    // The cast is unchecked, so M must be the class the factory really builds for that code. The
    // new reference goes into made_, so a test must not release the material itself unless it
    // first takes it out of the list. An unknown code is reported as a failure and returns null,
    // which the caller then has to handle.
    template <class M = FXMaterial_c>
    M* Make(std::int32_t code) {
        FXMaterial_c* m = FXMaterialCreate(code);
        EXPECT_NE(m, nullptr) << code;
        if (m != nullptr) made_.push_back(m);
        return static_cast<M*>(m);
    }
    // A data folder holding "fxdefault.tga" (the ImageMagick-made fixture).
    void DefaultFile() {
        // mkdtemp overwrites the six X characters in place, which is why the template lives in a
        // mutable string.
        std::string pattern = testing::TempDir() + "fx_lit_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // Stored before the copy and the registry start, so TearDown still deletes the folder when
        // one of those later steps fails.
        root_ = pattern;
        // Without the environment variable the fixture path is taken relative to the working
        // directory, so the test must then run from the source root.
        const char* source = std::getenv("ULM_SOURCE_DIR");
        fs::copy_file(fs::path(source != nullptr ? source : ".") / "tests/engine/qvt/fx/fixtures/fxdefault.tga",
                      fs::path(root_) / "fxdefault.tga");
        // The data root is set before Initialize so that the registry starts on this folder.
        FileSetDataRoot(root_.c_str());
        ASSERT_TRUE(ModuleFile_c::Instance()->Initialize());
        // Set only once Initialize has succeeded, so TearDown does not shut down a registry that
        // never started.
        files_ = true;
    }
    static void ExpectRow(const float* r, float x, float y, float z, float w, const std::string& what) {
        EXPECT_FLOAT_EQ(r[0], x) << what;
        EXPECT_FLOAT_EQ(r[1], y) << what;
        EXPECT_FLOAT_EQ(r[2], z) << what;
        EXPECT_FLOAT_EQ(r[3], w) << what;
    }
    // The registers of [first, first + span) a step changed from the sentinel.
    template <class Step>
    static std::vector<std::uint32_t> Written(bool pixel, std::uint32_t first, std::uint32_t span, Step step) {
        // The span is filled with -7 and a register counts as written when at least one component
        // differs afterwards, so test inputs must not produce a row of four -7s. Spans are wider
        // than the expected block: with first 20 and span 12, a result of 23 to 26 also proves
        // that c20 to c22 and c27 to c31 were left alone. The registers keep the step's values on
        // return, which is what the ExpectRow calls after it read.
        Sentinel(first, span, pixel);
        step();
        std::vector<std::uint32_t> out;
        for (std::uint32_t r = first; r < first + span; ++r) {
            const float* v = pixel ? PixelRegister(r) : VertexRegister(r);
            if (v[0] != -7.0f || v[1] != -7.0f || v[2] != -7.0f || v[3] != -7.0f) out.push_back(r);
        }
        return out;
    }
    // Range(23, 4) is 23, 24, 25, 26, the same ascending order in which Written collects its hits,
    // so the two vectors compare directly.
    static std::vector<std::uint32_t> Range(std::uint32_t first, std::uint32_t count) {
        std::vector<std::uint32_t> out;
        for (std::uint32_t r = first; r < first + count; ++r) out.push_back(r);
        return out;
    }
    // Lists the stage numbers passed to FXBindTexture, in call order. The prefix is 14 characters
    // long, so the text from there to the first comma is the first argument: a line starting
    // "FXBindTexture(3," yields "3". The log accumulates, so clear it before the step under test.
    static Lines Binds() {
        Lines out;
        for (const std::string& l : FXCallLog())
            if (l.rfind("FXBindTexture(", 0) == 0) out.push_back(l.substr(14, l.find(',') - 14));
        return out;
    }
    // Rebuilds the exact text the null device logs for a SetTexture call, using the device's own
    // name for the object, so the comparison is by identity and not by content.
    static std::string DeviceBind(std::uint32_t stage, const platform::IUnknownD3D* texture) {
        return "SetTexture(" + std::to_string(stage) + ", " + platform::d3d9null::name_of(texture) + ")";
    }
    // True if the bind appears anywhere in the device log since it was last cleared. It says
    // nothing about order or about what is bound now.
    static bool DeviceBound(std::uint32_t stage, const platform::IUnknownD3D* texture) {
        const Lines all = Calls("SetTexture(");
        return std::find(all.begin(), all.end(), DeviceBind(stage, texture)) != all.end();
    }
    // Light colour (0.5, 0.25, 1), ambient (0.2, 0.4, 0.1), shadow strength
    // 0.8, specular (0.9, 0.3, 0.6), deep water (0.1, 0.2, 0.3).
    static void Light() {
        // The 9 in the w of these colours is a marker. Where a row's w should come from somewhere
        // else, such as 1 for the deep-water row or 0.45 for the ambient row, a w passed straight
        // through would show up as 9.
        FXSetLighting(Vec4_t{0, -1, 0, 0}, Vec4_t{0.2f, 0.4f, 0.1f, 9}, Vec4_t{0.5f, 0.25f, 1.0f, 9}, 0.8f, nullptr);
        FXSetLightingKeyColours(Vec4_t{0.9f, 0.3f, 0.6f, 9}, Vec4_t{}, Vec4_t{}, Vec4_t{0.1f, 0.2f, 0.3f, 9},
                                Vec4_t{});
        FXSetWaterConstant0(5.5f);
        FXSetWaterConstant1(0.25f);
    }
    // The four tint components differ, so a swapped channel changes the product. Alpha is on a 0
    // to 255 scale and reaches the registers divided by 255: 51 gives 0.2, 102 gives 0.4 and 255
    // gives 1.
    static FXObjectParams_t Object(std::uint32_t alpha) {
        FXObjectParams_t o;
        o.tint = Vec4_t{0.5f, 1.0f, 0.25f, 0.75f};
        o.alpha = alpha;
        return o;
    }
    static const FXLighting_t& L() { return FXGetLighting(); }

    // Holds one reference per entry, released in TearDown. Clones are pushed here by hand because
    // they do not come through Make.
    std::vector<FXMaterial_c*> made_;
    std::string root_;
    // True while the registry is running on behalf of this test. A test that shuts it down early
    // must clear the flag, or TearDown would shut it down a second time.
    bool files_ = false;
};

// ---- the factory ----

TEST_F(FxLitMaterialsTest, FactoryMakesEveryClassWithItsPassesAndParameters) {
    // Code, family name, parameter count and pass count for each class. Only code 17 has a second
    // pass.
    const struct {
        std::int32_t code;
        const char* name;
        std::int32_t params;
        std::int32_t passes;
    } classes[] = {
        {5, "k_bumpomni", 10, 1},          {6, "k_bumpspecular", 10, 1},
        {11, "k_diffuseomnibump", 8, 1},   {14, "k_skydiffuse", 4, 1},
        {15, "k_specular", 8, 1},          {16, "k_specularenv", 10, 1},
        {17, "k_specularenvmask", 11, 2},  {18, "k_specularenvspecmask", 10, 1},
        {19, "k_specularenvspecmask_uvanim", 10, 1}, {20, "k_texture", 3, 1},
        {25, "specular", 8, 1},            {26, "specularenv", 10, 1},
        {29, "d_darkshadow_flame", 3, 1},
    };
    for (const auto& c : classes) {
        FXMaterial_c* m = Make(c.code);
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->GetClassName(), c.name);
        EXPECT_EQ(m->GetClassCode(), c.code);
        EXPECT_EQ(m->GetParamCount(), c.params) << c.name;
        EXPECT_EQ(m->GetPassCount(), c.passes) << c.name;
        // By family name, as the archives name it (its programs are written).
        FXMaterial_c* byName = FXMaterialCreateByName(c.name);
        ASSERT_NE(byName, nullptr) << c.name;
        EXPECT_EQ(byName->GetClassCode(), c.code);
        // Created directly and not through Make, so this reference is not in made_ and has to be
        // dropped here.
        byName->Release();
        // Every class announces the mesh registers.
        FXPublishedRegisters() = FXRegisters_t{1, 2, 3};
        // The 1, 2, 3 stored just before differ from the expected 48, 30 and 46, so the checks
        // pass only if this call really replaces all three.
        m->SetMaterialConstants(0);
        EXPECT_EQ(FXPublishedRegisters().bones, 48) << c.name;
        EXPECT_EQ(FXPublishedRegisters().lights, 30) << c.name;
        EXPECT_EQ(FXPublishedRegisters().lightRanges, 46) << c.name;
        // Every colour starts at 0.6, every generator at 1/2048.
        for (std::int32_t i = 0; i < m->GetParamCount(); ++i) {
            if (m->GetParamKind(i) == FXParam_Colour)
                ExpectRow(m->GetParamFloatValue(i), 0.6f, 0.6f, 0.6f, 0.6f, m->GetParamName(i));
            if (m->GetParamKind(i) == FXParam_TexGen) {
                // 1/2048 is a power of two and exactly representable as a float, so plain equality
                // is right here.
                EXPECT_EQ(m->GetParamTexGen(i)->row0[0], 0.00048828125f);
                EXPECT_EQ(m->GetParamTexGen(i)->row1[1], 0.00048828125f);
            }
        }
    }
    // The labels that differ from the shader names.
    FXMaterial_c* envmask = Make(17);
    // Labels and flags are looked up by index, so these checks also pin the position of the
    // parameters within each class.
    EXPECT_STREQ(envmask->GetParamLabel(2), "Environment CUBE MAP");
    EXPECT_STREQ(envmask->GetParamLabel(3), "Environment mask map");
    EXPECT_STREQ(Make(16)->GetParamLabel(2), "Environment map");
    EXPECT_STREQ(Make(11)->GetParamLabel(1), "Normal map");
    EXPECT_EQ(Make(5)->GetParamFlag(1), 0) << "texMixed is not editable";
    EXPECT_EQ(Make(14)->GetParamFlag(3), 0) << "fogInfo is not editable";
}

// ---- the specular family ----

TEST_F(FxLitMaterialsTest, SpecularUploadsGeneratorsShadowRowAndObjectRows) {
    Light();
    auto* m = Make<FXMaterial_SpecularFamily_c>(15);
    // A different value in each generator row tells the four rows apart after upload. Row 1 lands
    // in the lower register and row 0 in the next, so c23 holds the 2 and c24 the 1. tgSpecular
    // keeps its starting 1/2048 beside the 3 and the 4.
    m->tgDiffuse.row0[0] = 1;
    m->tgDiffuse.row1[1] = 2;
    m->tgSpecular.row0[2] = 3;
    m->tgSpecular.row1[3] = 4;
    m->SetParamFloat("fShadowTransp", 0.5f);
    EXPECT_EQ(Written(false, 20, 12, [&] { m->SetMaterialConstants(0); }), Range(23, 4));
    ExpectRow(VertexRegister(23), 0, 2, 0, 0, "c23 tgDiffuse row 1");
    ExpectRow(VertexRegister(24), 1, 0, 0, 0, "c24 tgDiffuse row 0");
    ExpectRow(VertexRegister(25), 0, 0.00048828125f, 0, 4, "c25 tgSpecular row 1");
    ExpectRow(VertexRegister(26), 0.00048828125f, 0, 3, 0, "c26 tgSpecular row 0");
    EXPECT_EQ(Written(true, 0, 8, [&] { m->SetMaterialConstants(0); }), Range(0, 1));
    // With the values from Light, s = 0.5 x 0.8 x 0.5 = 0.2, so the row is (0, 1, 0.8, 0.2).
    const float s = 0.5f * L().shadowStrength * 0.5f;
    ExpectRow(PixelRegister(0), 0, 1, 1 - s, s, "ps c0: s = fShadowTransp x shadow strength x 0.5");

    // The alpha of 0.123 is a value that no other input yields, so it would be recognisable if it
    // leaked into the specular row.
    const float lumi[4] = {0.1f, 0.2f, 0.3f, 0.4f}, spec[4] = {0.4f, 0.8f, 1.0f, 0.123f};
    m->SetParamColor("cLuminosity", lumi);
    m->SetParamColor("cSpecular", spec);
    const FXObjectParams_t o = Object(51);
    EXPECT_EQ(Written(false, 20, 16, [&] { m->SetObjectConstants(0, o); }), Range(27, 3));
    // C is the object tint and cDiffuse still has its starting 0.6 in each component: 0.5 x 0.6 =
    // 0.3 for red and 0.75 x 0.6 = 0.45 for w. The ambient and light rows multiply this product by
    // their own colour but keep the 0.45 unscaled.
    ExpectRow(VertexRegister(27), 0.3f, 0.6f, 0.15f, 0.45f, "vs c27 C x cDiffuse");
    ExpectRow(VertexRegister(28), 0.2f * 0.6f * 0.5f, 0.4f * 0.6f, 0.1f * 0.6f * 0.25f, 0.45f, "vs c28 ambient");
    // Light colour times tint is 0.25 in each of the three channels (0.5 x 0.5, 0.25 x 1, 1 x
    // 0.25), so this row comes out as (0.15, 0.15, 0.15, 0.45).
    ExpectRow(VertexRegister(29), 0.5f * 0.6f * 0.5f, 0.25f * 0.6f, 1.0f * 0.6f * 0.25f, 0.45f, "vs c29 light");
    // c1 is cLuminosity times the tint, w included. c2 is cSpecular times tint times the light
    // colour, not the light state's own specular colour: red is 0.4 x 0.5 x 0.5 = 0.1, and w is 51
    // / 255 = 0.2.
    EXPECT_EQ(Written(true, 0, 8, [&] { m->SetObjectConstants(0, o); }), Range(1, 4));
    ExpectRow(PixelRegister(1), 0.05f, 0.2f, 0.075f, 0.3f, "ps c1 lumi");
    // The specular term's w is the draw alpha, never cSpecular's alpha.
    ExpectRow(PixelRegister(2), 0.4f * 0.5f * 0.5f, 0.8f * 0.25f, 1.0f * 1.0f * 0.25f, 0.2f, "ps c2 specular");
    ExpectRow(PixelRegister(3), 0.5f * 0.6f * 0.5f, 0.25f * 0.6f, 1.0f * 0.6f * 0.25f, 0.45f, "ps c3 light");
    ExpectRow(PixelRegister(4), 0.2f * 0.6f * 0.5f, 0.4f * 0.6f, 0.1f * 0.6f * 0.25f, 0.45f, "ps c4 ambient");

    // Specular exchanges c3 and c4 and has two vertex rows.
    auto* plain = Make(25);
    plain->SetParamColor("cSpecular", spec);
    // There is no ambient row on the vertex side for this class, so the light row moves up from
    // c29 to c28.
    EXPECT_EQ(Written(false, 20, 16, [&] { plain->SetObjectConstants(0, o); }), Range(27, 2));
    ExpectRow(VertexRegister(28), 0.5f * 0.6f * 0.5f, 0.25f * 0.6f, 1.0f * 0.6f * 0.25f, 0.45f, "vs c28 light");
    plain->SetObjectConstants(0, o);
    ExpectRow(PixelRegister(3), 0.2f * 0.6f * 0.5f, 0.4f * 0.6f, 0.1f * 0.6f * 0.25f, 0.45f, "ps c3 ambient");
    ExpectRow(PixelRegister(4), 0.5f * 0.6f * 0.5f, 0.25f * 0.6f, 1.0f * 0.6f * 0.25f, 0.45f, "ps c4 light");
    EXPECT_FLOAT_EQ(PixelRegister(2)[3], 0.2f);

    // Stages 1, 3, 0 (the shadow map only once one is set).
    RenderTextureObject_c* shadow = Texture();
    FXSetShadowMap(shadow, nullptr);
    FXCallLog().clear();
    m->SetTextures(0);
    EXPECT_EQ(Binds(), (Lines{"1", "3", "0"}));
    // The shadow map is shared state outside the material, so it is unset again before the test
    // ends.
    FXSetShadowMap(nullptr, nullptr);
}

TEST_F(FxLitMaterialsTest, EnvironmentMembersShareOneBody) {
    Light();
    const float env[4] = {0.2f, 0.4f, 0.6f, 0.8f};
    // The normalization cube serves as the environment texture because the check below needs a
    // cube with a device texture it can look for.
    auto* cube = static_cast<RenderCubeMap_c*>(FXGetNormalizationMap());
    for (std::int32_t code : {16, 19, 26}) {
        FXMaterial_c* m = Make(code);
        m->SetParamColor("cEnv", env);
        m->SetParamFloat("fShadowTransp", 1.0f);
        m->SetParamTexture("texEnv", cube);
        // The vertex blocks are the same as for class 15. On the pixel side cEnv takes c0, which
        // moves the shadow row to c1 and the object rows to c2 through c5.
        EXPECT_EQ(Written(false, 20, 12, [&] { m->SetMaterialConstants(0); }), Range(23, 4)) << code;
        EXPECT_EQ(Written(true, 0, 8, [&] { m->SetMaterialConstants(0); }), Range(0, 2)) << code;
        ExpectRow(PixelRegister(0), 0.2f, 0.4f, 0.6f, 0.8f, "ps c0 cEnv");
        // fShadowTransp is 1 here, so s = 0.8 x 0.5 = 0.4 and the row is (0, 1, 0.6, 0.4).
        const float s = L().shadowStrength * 0.5f;
        ExpectRow(PixelRegister(1), 0, 1, 1 - s, s, "ps c1 shadow row");
        const FXObjectParams_t o = Object(255);
        EXPECT_EQ(Written(false, 20, 16, [&] { m->SetObjectConstants(0, o); }), Range(27, 3)) << code;
        EXPECT_EQ(Written(true, 0, 8, [&] { m->SetObjectConstants(0, o); }), Range(2, 4)) << code;
        EXPECT_FLOAT_EQ(PixelRegister(3)[3], 1.0f) << "the specular term at c3";
        ExpectRow(PixelRegister(4), 0.5f * 0.6f * 0.5f, 0.25f * 0.6f, 1.0f * 0.6f * 0.25f, 0.45f, "ps c4 light");
        FXCallLog().clear();
        // Both logs are cleared: the FX log shows which stages the material asked for, the device
        // log which texture actually arrived.
        platform::d3d9null::call_log().clear();
        m->SetTextures(0);
        EXPECT_EQ(Binds(), (Lines{"1", "3", "0", "2"})) << code;
        // The device sees the bind once (the state cache keeps it after).
        if (code == 16) EXPECT_TRUE(DeviceBound(2, cube->texture())) << "the cube at stage 2";
    }
    // With the water tint: the water values at vs c23, one generator, the
    // deep-water colour at ps c1, the object rows one register on.
    FXMaterial_c* water = Make(18);
    water->SetParamColor("cEnv", env);
    // One water row plus the two tgDiffuse rows make three registers, so the vertex object rows
    // start at c26 and not c27.
    EXPECT_EQ(Written(false, 20, 12, [&] { water->SetMaterialConstants(0); }), Range(23, 3));
    ExpectRow(VertexRegister(23), 5.5f, 0.25f, 0, 0, "vs c23 g_deep");
    ExpectRow(VertexRegister(25), 0.00048828125f, 0, 0, 0, "vs c25 tgDiffuse row 0");
    EXPECT_EQ(Written(true, 0, 8, [&] { water->SetMaterialConstants(0); }), Range(0, 3));
    ExpectRow(PixelRegister(1), 0.1f, 0.2f, 0.3f, 1, "ps c1 deep water");
    // fShadowTransp was not set on this material and s comes out as 0, which leaves (0, 1, 1 - 0,
    // 0).
    ExpectRow(PixelRegister(2), 0, 1, 1, 0, "ps c2 shadow row");
    const FXObjectParams_t o = Object(0);
    EXPECT_EQ(Written(false, 20, 16, [&] { water->SetObjectConstants(0, o); }), Range(26, 3));
    ExpectRow(VertexRegister(28), 0.5f * 0.6f * 0.5f, 0.25f * 0.6f, 1.0f * 0.6f * 0.25f, 0.45f, "vs c28 light");
    // The block now ends at c6, so the span is widened to 10 to keep three untouched registers
    // behind it.
    EXPECT_EQ(Written(true, 0, 10, [&] { water->SetObjectConstants(0, o); }), Range(3, 4));
    EXPECT_FLOAT_EQ(PixelRegister(4)[3], 0.0f) << "the specular term at c4";
}

TEST_F(FxLitMaterialsTest, EnvmaskHasTwoPassesChosenByPassAndProfile) {
    Light();
    auto* m = Make<FXMaterial_SpecularFamily_c>(17);
    const float env[4] = {0.2f, 0.4f, 0.6f, 0.8f};
    m->SetParamColor("cEnv", env);
    auto* cube = static_cast<RenderCubeMap_c*>(FXGetNormalizationMap());
    m->SetParamTexture("texEnv", cube);
    RenderTextureObject_c* mask = Texture();
    m->SetParamTexture("texEnvmask", mask);
    FXSetShadowMap(Texture(), nullptr);
    const FXObjectParams_t o = Object(51);

    // Pass 0: five textures, 4 + 2 material rows, 3 + 4 object rows.
    FXCallLog().clear();
    m->SetTextures(0);
    EXPECT_EQ(Binds(), (Lines{"4", "1", "3", "0", "2"}));
    EXPECT_EQ(Written(false, 20, 16, [&] { m->SetMaterialConstants(0); }), Range(23, 4));
    EXPECT_EQ(Written(true, 0, 8, [&] { m->SetMaterialConstants(0); }), Range(0, 2));
    EXPECT_EQ(Written(false, 20, 16, [&] { m->SetObjectConstants(0, o); }), Range(27, 3));
    EXPECT_EQ(Written(true, 0, 8, [&] { m->SetObjectConstants(0, o); }), Range(2, 4));

    // Pass 1: the mask at 1 and the cube at 0; vs c23-c26, c27-c28; no
    // pixel row.
    FXCallLog().clear();
    // Cleared so that the cube found at stage 0 below can only come from pass 1 and not from the
    // pass 0 bind above.
    platform::d3d9null::call_log().clear();
    m->SetTextures(1);
    EXPECT_EQ(Binds(), (Lines{"1", "0"}));
    EXPECT_TRUE(DeviceBound(0, cube->texture()));
    FXPublishedRegisters() = FXRegisters_t{1, 2, 3};
    EXPECT_EQ(Written(false, 20, 16, [&] { m->SetMaterialConstants(1); }), Range(23, 4));
    EXPECT_EQ(FXPublishedRegisters().bones, 48) << "pass 1 announces too";
    EXPECT_TRUE(Written(true, 0, 8, [&] { m->SetMaterialConstants(1); }).empty());
    EXPECT_EQ(Written(false, 20, 16, [&] { m->SetObjectConstants(1, o); }), Range(27, 2));
    // Alpha 51 scales the whole of cEnv by 0.2, w included, giving (0.04, 0.08, 0.12, 0.16).
    ExpectRow(VertexRegister(27), 0.2f * 0.2f, 0.4f * 0.2f, 0.6f * 0.2f, 0.8f * 0.2f, "c27 cEnv x A/255");
    // Light colour times cDiffuse times tint again, (0.15, 0.15, 0.15, 0.45). Unlike c27, it does
    // not depend on the draw alpha.
    ExpectRow(VertexRegister(28), 0.5f * 0.6f * 0.5f, 0.6f * 0.25f, 0.25f * 0.6f, 0.75f * 0.6f, "c28");
    EXPECT_TRUE(Written(true, 0, 8, [&] { m->SetObjectConstants(1, o); }).empty());
    // Draw alpha 0: c27 zero whatever cEnv.
    m->SetObjectConstants(1, Object(0));
    ExpectRow(VertexRegister(27), 0, 0, 0, 0, "c27 at alpha 0");

    // Pass 2, and profile -1 at any pass: nothing.
    for (const auto& [profile, p] : {std::pair{0, 2}, std::pair{-1, 0}, std::pair{-1, 1}}) {
        // The lambdas below need the pass, and C++17 does not allow a structured binding to be
        // captured, hence the plain copy.
        const std::int32_t pass = p;
        fx_test::FxTestProfile() = profile;
        FXCallLog().clear();
        FXPublishedRegisters() = FXRegisters_t{1, 2, 3};
        EXPECT_TRUE(Written(false, 20, 16, [&] {
                        m->SetMaterialConstants(pass);
                        m->SetObjectConstants(pass, o);
                    }).empty())
            << profile << "/" << pass;
        EXPECT_TRUE(Written(true, 0, 8, [&] {
                        m->SetMaterialConstants(pass);
                        m->SetObjectConstants(pass, o);
                    }).empty());
        m->SetTextures(pass);
        EXPECT_TRUE(Binds().empty());
        // Still the 1 stored before the calls, so an unsupported pass or profile announces no
        // registers either.
        EXPECT_EQ(FXPublishedRegisters().bones, 1);
    }
    // The test profile is shared state. Left at -1, it would make later uploads of this class do
    // nothing.
    fx_test::FxTestProfile() = 0;
    FXSetShadowMap(nullptr, nullptr);
}

TEST_F(FxLitMaterialsTest, SpecularClonesTakeOverTexturesAndValues) {
    RenderTextureObject_c* diffuse = Texture();
    RenderTextureObject_c* mask = Texture();
    for (std::int32_t code : {15, 25, 16, 18, 17}) {
        auto* m = Make<FXMaterial_SpecularFamily_c>(code);
        m->SetParamTexture("texDiffuse", diffuse);
        m->SetParamTexture("texEnvmask", mask);
        // Values other than the starting ones, so a copy that was merely constructed afresh would
        // fail the comparisons.
        m->fShadowTransp = 0.75f;
        m->tgSpecular.row0[3] = 9.0f;
        // Read after the texture was set, so the original's own reference is already counted and
        // the clone must add exactly one.
        const std::uint32_t refs = diffuse->refCount();
        FXMaterial_c* copy = m->Clone();
        made_.push_back(copy);
        auto* c = static_cast<FXMaterial_SpecularFamily_c*>(copy);
        EXPECT_EQ(copy->GetClassCode(), code);
        EXPECT_EQ(c->texDiffuse.texture, diffuse);
        EXPECT_EQ(diffuse->refCount(), refs + 1) << code;
        EXPECT_FLOAT_EQ(c->fShadowTransp, 0.75f);
        EXPECT_FLOAT_EQ(c->tgSpecular.row0[3], 9.0f);
        if (code == 17) EXPECT_EQ(c->texEnvmask.texture, mask);
    }
}

// ---- the bump-mapped classes ----

TEST_F(FxLitMaterialsTest, BumpSourcesNameTheDefaultFileWithKindsTargetsAndRoutes) {
    {
        // Without the file: no name reference.
        auto* bare = Make<FXMaterial_BumpFamily_c>(5);
        // This block has to come before DefaultFile(), because a material made once the file is
        // registered does get the name.
        EXPECT_EQ(bare->texBump.nameRef, nullptr);
        EXPECT_EQ(bare->texSpecular.nameRef, nullptr);
        EXPECT_FALSE(bare->HasTextures(true)) << "sources without names";
    }
    DefaultFile();
    for (std::int32_t code : {5, 6}) {
        auto* m = Make<FXMaterial_BumpFamily_c>(code);
        ASSERT_NE(m->texBump.nameRef, nullptr);
        EXPECT_STREQ(m->texBump.nameRef, "fxdefault.tga");
        // Pointer equality: both slots refer to the same name string, not to two equal copies.
        EXPECT_EQ(m->texSpecular.nameRef, m->texBump.nameRef);
        EXPECT_EQ(m->texBump.texture, nullptr);
        EXPECT_EQ(m->texSpecular.texture, nullptr);
        EXPECT_EQ(m->texMixed.texture, FXGetDefaultTexture());
        EXPECT_EQ(m->texMixed.kind, 1);
        EXPECT_EQ(m->texDiffuse.kind, 0);
        for (const FXMap_t* s : {&m->texBump, &m->texSpecular}) {
            EXPECT_EQ(s->kind, 2);
            EXPECT_EQ(s->targetId, 1);
        }
        EXPECT_EQ(m->texBump.route, 0xFF020100u);
        EXPECT_EQ(m->texSpecular.route, 0xFF03FFFFu);
        // The same value seen in memory order on a little-endian machine, lowest byte first:
        // 0xFF020100 reads 00, 01, 02, FF and 0xFF03FFFF reads FF, FF, 03, FF.
        std::uint8_t bytes[4];
        std::memcpy(bytes, &m->texBump.route, 4);
        EXPECT_EQ((std::vector<int>(bytes, bytes + 4)), (std::vector<int>{0x00, 0x01, 0x02, 0xFF}));
        std::memcpy(bytes, &m->texSpecular.route, 4);
        EXPECT_EQ((std::vector<int>(bytes, bytes + 4)), (std::vector<int>{0xFF, 0xFF, 0x03, 0xFF}));

        // A clone takes over names and textures, keeps its own kinds and
        // target ids, and clears the routes.
        RenderTextureObject_c* diffuse = Texture();
        m->SetParamTexture("texDiffuse", diffuse);
        // The original is changed to values the constructor does not use. The clone still showing
        // 2 and 1 proves that it set these fields itself and did not copy them.
        m->texBump.kind = 7;
        m->texBump.targetId = 9;
        auto* c = static_cast<FXMaterial_BumpFamily_c*>(m->Clone());
        made_.push_back(c);
        EXPECT_EQ(c->texDiffuse.texture, diffuse);
        EXPECT_EQ(c->texBump.nameRef, m->texBump.nameRef);
        EXPECT_EQ(c->texBump.kind, 2);
        EXPECT_EQ(c->texBump.targetId, 1);
        EXPECT_EQ(c->texMixed.kind, 1);
        EXPECT_EQ(c->texBump.route, 0u);
        EXPECT_EQ(c->texSpecular.route, 0u);
    }
    // A material outliving the file registry keeps a readable name.
    auto* survivor = Make<FXMaterial_BumpFamily_c>(6);
    // Shut down while the survivor and the loop's materials are alive. files_ is cleared with it
    // so that TearDown does not repeat the shutdown.
    ModuleFile_c::Instance()->Shutdown();
    files_ = false;
    EXPECT_STREQ(survivor->texBump.nameRef, "fxdefault.tga");
    // The survivor is the newest entry, so pop_back removes exactly that one. It must leave the
    // list before Release, or TearDown would release it again. Releasing it with the registry
    // already gone is part of what is tested.
    made_.pop_back();
    survivor->Release();
    // K_DiffuseOmniBump's two slots are plain.
    auto* omni = Make<FXMaterial_BumpFamily_c>(11);
    EXPECT_EQ(omni->texNormal.kind, 0);
    EXPECT_EQ(omni->texNormal.texture, FXGetDefaultTexture());
}

TEST_F(FxLitMaterialsTest, BumpOmniUploadsAndBindsTheNormalizationCube) {
    Light();
    FXMaterial_c* m = Make(5);
    FXCallLog().clear();
    platform::d3d9null::call_log().clear();
    m->SetTextures(0);
    EXPECT_EQ(Binds(), (Lines{"1", "3", "0", "2"}));
    auto* def = static_cast<RenderTexture_c*>(FXGetDefaultTexture());
    EXPECT_TRUE(DeviceBound(1, def->texture()));
    EXPECT_TRUE(DeviceBound(3, def->texture()));
    EXPECT_TRUE(DeviceBound(2, static_cast<RenderCubeMap_c*>(FXGetNormalizationMap())->texture()));
    m->SetParamFloat("fShadowTransp", 0.5f);
    // Six material rows fill c23 to c28, which is why the single object row sits at c29.
    EXPECT_EQ(Written(false, 20, 12, [&] { m->SetMaterialConstants(0); }), Range(23, 6));
    ExpectRow(VertexRegister(23), 0, 0, 0, 0, "g_cAmbiLumi");
    ExpectRow(VertexRegister(26), 1, 1, 1, 1, "vs c26");
    EXPECT_EQ(Written(true, 0, 8, [&] { m->SetMaterialConstants(0); }), Range(0, 4));
    ExpectRow(PixelRegister(0), 2, -1, 4, 8, "ps c0");
    const float s = 0.5f * L().shadowStrength * 0.5f;
    ExpectRow(PixelRegister(3), 0, 1, 1 - s, s, "ps c3");
    const FXObjectParams_t o = Object(102);
    EXPECT_EQ(Written(false, 20, 16, [&] { m->SetObjectConstants(0, o); }), Range(29, 1));
    EXPECT_EQ(Written(true, 0, 8, [&] { m->SetObjectConstants(0, o); }), Range(4, 2));
    // One colour plus another scaled by the ambient light, both at 0.6, then multiplied by the
    // tint. Red is 0.5 x (0.6 + 0.6 x 0.2) = 0.36. In w the ambient factor is 1 and not the marker
    // 9, giving 0.75 x 1.2 = 0.9.
    ExpectRow(PixelRegister(4), 0.5f * (0.6f + 0.6f * 0.2f), 1.0f * (0.6f + 0.6f * 0.4f),
              0.25f * (0.6f + 0.6f * 0.1f), 0.75f * (0.6f + 0.6f), "ps c4 lumi");
    ExpectRow(PixelRegister(5), 0, 0, 0, 0.4f, "ps c5 alpha");
}

TEST_F(FxLitMaterialsTest, BumpSpecularAndDiffuseOmniBumpBlocks) {
    Light();
    FXMaterial_c* spec = Make(6);
    FXSetShadowMap(Texture(), nullptr);
    FXCallLog().clear();
    spec->SetTextures(0);
    EXPECT_EQ(Binds(), (Lines{"1", "3", "0", "2"}));
    EXPECT_EQ(Written(false, 20, 12, [&] { spec->SetMaterialConstants(0); }), Range(23, 4));
    EXPECT_EQ(Written(true, 0, 8, [&] { spec->SetMaterialConstants(0); }), Range(0, 3));
    ExpectRow(PixelRegister(0), -2, 2, 1, 1, "ps c0");
    ExpectRow(PixelRegister(1), 1, 1, 1, 1.2f, "ps c1");
    const FXObjectParams_t o = Object(51);
    EXPECT_EQ(Written(false, 20, 16, [&] { spec->SetObjectConstants(0, o); }), Range(27, 2));
    EXPECT_EQ(Written(true, 0, 8, [&] { spec->SetObjectConstants(0, o); }), Range(3, 3));
    // This row and the next both have 0.15 in x, y and z, so w is what tells them apart: here the
    // draw alpha, 51 / 255 = 0.2, and in c5 the colour's alpha times the tint's, 0.45.
    ExpectRow(PixelRegister(4), 0.6f * 0.5f * 0.5f, 0.6f * 0.25f, 0.6f * 0.25f, 0.2f, "ps c4 g_cDiff");
    ExpectRow(PixelRegister(5), 0.6f * 0.5f * 0.5f, 0.6f * 0.25f, 0.6f * 0.25f, 0.6f * 0.75f, "ps c5 g_cSpec");

    FXMaterial_c* omni = Make(11);
    EXPECT_EQ(Written(false, 20, 12, [&] { omni->SetMaterialConstants(0); }), Range(23, 6));
    ExpectRow(VertexRegister(27), 1, 1, 1, 1, "vs c27");
    // Material rows c0 to c5 and object rows c6 and c7 fill the first eight registers, so the span
    // of 10 leaves c8 and c9 as the guard.
    EXPECT_EQ(Written(true, 0, 10, [&] { omni->SetMaterialConstants(0); }), Range(0, 6));
    const float weights[4] = {0.299f, 0.587f, 0.114f, 0.0f};
    // memcmp is stricter than EXPECT_FLOAT_EQ, which accepts values a few representable steps
    // apart.
    EXPECT_EQ(std::memcmp(PixelRegister(0), weights, sizeof weights), 0) << "bit for bit";
    ExpectRow(PixelRegister(2), 3, 4, 2, 0, "g_Const3");
    EXPECT_EQ(Written(false, 20, 16, [&] { omni->SetObjectConstants(0, o); }), Range(29, 1));
    EXPECT_EQ(Written(true, 0, 10, [&] { omni->SetObjectConstants(0, o); }), Range(6, 2));
    ExpectRow(PixelRegister(7), 0, 0, 0, 0.2f, "ps c7 alpha");
    FXCallLog().clear();
    // The shadow map set at the top of the test is still in place, so its absence from the binds
    // is down to the class and not to a missing map.
    omni->SetTextures(0);
    EXPECT_EQ(Binds(), (Lines{"1", "0"})) << "diffuse and normal map, never the shadow map";
    FXSetShadowMap(nullptr, nullptr);
}

// ---- unlit, flame, sky ----

TEST_F(FxLitMaterialsTest, TextureAndFlameUploadColourGeneratorAndAlpha) {
    Light();
    // Both classes meet the same expectations. The colour reaches c23 exactly as set, with neither
    // light nor tint applied, although Light() has run.
    for (std::int32_t code : {20, 29}) {
        FXMaterial_c* m = Make(code);
        const float colour[4] = {0.1f, 0.2f, 0.3f, 0.4f};
        m->SetParamColor("cDiffuse", colour);
        EXPECT_EQ(Written(false, 20, 12, [&] { m->SetMaterialConstants(0); }), Range(23, 3));
        ExpectRow(VertexRegister(23), 0.1f, 0.2f, 0.3f, 0.4f, "g_cMatDiffuse");
        ExpectRow(VertexRegister(25), 0.00048828125f, 0, 0, 0, "g_tgDiffuse0");
        EXPECT_TRUE(Written(true, 0, 8, [&] { m->SetMaterialConstants(0); }).empty());
        EXPECT_TRUE(Written(false, 20, 16, [&] { m->SetObjectConstants(0, Object(128)); }).empty());
        // Only the alpha of the object parameters is used: the tint is not zero, yet x, y and z of
        // the row are.
        EXPECT_EQ(Written(true, 0, 8, [&] { m->SetObjectConstants(0, Object(128)); }), Range(0, 1));
        ExpectRow(PixelRegister(0), 0, 0, 0, 128.0f / 255.0f, "ps c0 alpha");
        FXCallLog().clear();
        m->SetTextures(0);
        EXPECT_EQ(Binds(), (Lines{"0"}));
    }
}

TEST_F(FxLitMaterialsTest, SkyFollowsTheLightStatesSpecularColour) {
    Light();
    FXMaterial_c* m = Make(14);
    const float fog[4] = {1, 2, 3, 4}, colour[4] = {0.7f, 0.7f, 0.7f, 0.7f};
    m->SetParamFloat4("fogInfo", fog);
    m->SetParamColor("cDiffuse", colour);
    EXPECT_EQ(Written(false, 20, 12, [&] { m->SetMaterialConstants(0); }), Range(23, 4));
    ExpectRow(VertexRegister(26), 1, 2, 3, 4, "g_custom");
    EXPECT_EQ(Written(true, 0, 8, [&] { m->SetMaterialConstants(0); }), Range(0, 1));
    // The colour comes from the light state, not from cDiffuse, which is 0.7 here. Its w is 1
    // although Light stored 9.
    ExpectRow(PixelRegister(0), 0.9f, 0.3f, 0.6f, 1, "the light state's specular");
    FXSetLightingKeyColours(Vec4_t{0.1f, 0.5f, 0.2f, 1}, Vec4_t{}, Vec4_t{}, Vec4_t{}, Vec4_t{});
    // The same material is uploaded again after the light state changed, which shows that the
    // colour is read at each upload and not kept from creation.
    m->SetMaterialConstants(0);
    ExpectRow(PixelRegister(0), 0.1f, 0.5f, 0.2f, 1, "follows it");
    EXPECT_EQ(Written(true, 0, 8, [&] { m->SetObjectConstants(0, Object(255)); }), Range(1, 1));
    ExpectRow(PixelRegister(1), 0, 0, 0, 1, "ps c1 alpha");
    FXMaterial_c* c = m->Clone();
    made_.push_back(c);
    // Parameter 3 is fogInfo, and its third component was set to 3.
    EXPECT_FLOAT_EQ(c->GetParamFloatValue(3)[2], 3.0f) << "the clone keeps fogInfo";
}

}  // namespace fx_lit_materials_test
