// The material base on the parameter model, on the null device: lookup by
// name, the render states of a pass, the pass register blocks, texture slots
// and their lookup by file name, the archive form by version, assignment
// across classes and the animated parameters.
#include "tests/engine/qvt/fx/fx_device_fixture.h"
#include "tests/engine/qvt/fx/fx_model_fixture.h"

#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/kernel/sine_table.h"
#include "engine/qvt/render/texture_load.h"
#include "engine/servlib/maths/random.h"
#include "tests/platform/d3d9/dds_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace fx_material_model_test {

using fx_test::FxModel;
using fx_test::FxModelMaterial_c;
namespace fs = std::filesystem;

// Checks the material base through small model classes on a device whose registers and render
// states can be read back. The fixture registers those classes, collects warnings in this list and
// turns the serializer's fatal errors into exceptions. Tests make materials with Make, or pass
// them through Write and Read as archive bytes, then look at fields, reference counts, device
// state and the list of animated materials. Much of this state is shared by the whole process,
// this list included, so SetUp clears the list, and TearDown removes the hooks and resets the
// default texture and scene providers.
std::vector<std::string>& FxWarnings() {
    static std::vector<std::string> texts;
    return texts;
}
// The text is copied into a string, so the caller's buffer need not outlive the call.
void FxCollectWarning(const char* text) { FxWarnings().push_back(text); }

// A type of its own lets tests catch the serializer's fatal errors without swallowing other
// exceptions.
struct FxDamage : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Throwing leaves the serializer at the point of the error; Read is then unwound too, so its
// result is not assigned and no material is added to made_.
void FxThrowDamage(const char* text) { throw FxDamage(text); }

class FxMaterialModelTest : public fx_test::FxDeviceTest {
protected:
    void SetUp() override {
        FxDeviceTest::SetUp();
        fx_test::FxRegisterModelClasses(true);
        FxWarnings().clear();
        WarningCallbacks().Add(&FxCollectWarning);
        Serializer_c::SetFatalHook(&FxThrowDamage);
        std::string pattern = testing::TempDir() + "fx_model_XXXXXX";
        // mkdtemp writes the final name over the X's in place, which is why it gets the string's
        // own writable buffer.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        // Materials are released while their classes are still registered and the device is still
        // up.
        for (FXMaterial_c* m : made_) m->Release();
        made_.clear();
        // The default texture and the providers are shared by the process; without these resets
        // the next test would inherit them.
        FXSetDefaultTexture(nullptr);
        FXSetSceneProviders(FXSceneProviders_t{});
        Serializer_c::SetFatalHook(nullptr);
        WarningCallbacks().Remove(&FxCollectWarning);
        fx_test::FxRegisterModelClasses(false);
        FXAnimatedClear();
        FxDeviceTest::TearDown();
        // The file module is shut down only if Files started it, and before its folder is deleted.
        if (files_) ModuleFile_c::Instance()->Shutdown();
        fs::remove_all(root_);
    }
    // The cast is unchecked: className must name a class whose objects are FxModelMaterial_c. The
    // fixture owns the result.
    FxModelMaterial_c* Make(const char* className = "k_fxmodel") {
        FXMaterial_c* m = FXMaterialCreateByName(className);
        made_.push_back(m);
        return static_cast<FxModelMaterial_c*>(m);
    }
    // Texture files in a data folder of the test's own.
    void Files(const std::vector<std::string>& names) {
        // Every name gets the same 4 x 4 picture of 64 data bytes, so tests tell the textures
        // apart by name and not by content.
        dds_fixture::DdsSpec s = dds_fixture::rgb(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u);
        s.width = 4;
        s.height = 4;
        const std::vector<std::uint8_t> bytes = dds_fixture::ddsFile(s, 4 * 4 * 4);
        for (const std::string& n : names)
            std::ofstream(fs::path(root_) / n, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // The root is set before the module starts on it. files_ is set after the start has
        // succeeded, so a failed start is not shut down in TearDown.
        FileSetDataRoot(root_.c_str());
        ASSERT_TRUE(ModuleFile_c::Instance()->Initialize());
        files_ = true;
    }
    // Returns the whole archive, whose first four bytes are the version word. The serializer's
    // answer goes to result and is not asserted, since some tests expect false.
    std::vector<std::uint8_t> Write(std::uint32_t version, FXMaterial_c* m, bool* result) {
        const std::string path = root_ + "/record.bin";
        {
            // The inner block closes and destroys the writer before the file is read back.
            Writeable_c out(path.c_str(), version);
            EXPECT_TRUE(out.Open());
            *result = FXMaterialSerialize(out, &m, 0);
            EXPECT_TRUE(out.Close());
        }
        std::ifstream in(path, std::ios::binary);
        return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    FXMaterial_c* Read(const std::vector<std::uint8_t>& bytes, std::uint32_t version, bool* result,
                       std::int32_t* consumed = nullptr) {
        // Reads straight from memory; the name serves for messages, as in the unknown class text a
        // later test compares.
        Readable_c in(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "record.bin", version);
        EXPECT_TRUE(in.Open());
        // Starts as null so that a failed read that makes nothing can be told from one that does.
        FXMaterial_c* m = nullptr;
        *result = FXMaterialSerialize(in, &m, 0);
        // Past the archive's version word.
        if (consumed != nullptr) *consumed = in.GetPosition() - 4;
        // Taken over even when the result is false, so a caller that releases the material itself
        // must first remove it from made_.
        if (m != nullptr) made_.push_back(m);
        return m;
    }

    std::string root_;
    // True once Files has started the file module.
    bool files_ = false;
    // Owns one reference to each entry; a test that releases one early has to erase it here.
    std::vector<FXMaterial_c*> made_;
};

TEST_F(FxMaterialModelTest, DescriptorLookupAndPassRegisterBlocks) {
    FxModelMaterial_c* m = Make();
    EXPECT_EQ(m->GetParamCount(), 9);
    EXPECT_EQ(m->GetMainTextureIndex(), 6) << "the first texture entry";
    // Case does not matter, but the whole name must match: a letter too many or too few gives -1.
    EXPECT_EQ(m->FindParam("TEXDIFFUSE"), 6);
    EXPECT_STREQ(m->GetParamName(m->FindParam("texdiffuse")), "texDiffuse");
    EXPECT_EQ(m->FindParam("texDiffuse2"), -1);
    EXPECT_EQ(m->FindParam("texDiffus"), -1);
    EXPECT_STREQ(m->GetParamLabel(2), "Gloss");
    float bound[4];
    EXPECT_EQ(m->GetParamMax(bound, 4)[3], 1.0f);
    m->SetParamFloat("FGLOSS", 0.25f);
    EXPECT_EQ(m->gloss, 0.25f);
    const float v[4] = {1, 2, 3, 4};
    m->SetParamColor("cTint", v);
    m->SetParamFloat4("vOffset", v);
    m->SetParamFloat4("fGloss", v);  // not a float4: nothing
    EXPECT_EQ(m->tint[3], 4.0f);
    EXPECT_EQ(m->offset[0], 1.0f);
    EXPECT_EQ(m->gloss, 0.25f);
    m->SetParamInt("iPasses", 7);
    m->SetParamBool("bLit", false);
    EXPECT_EQ(m->passes, 7);
    EXPECT_FALSE(m->lit);

    // Register blocks: the special class has them, by exact name.
    std::vector<float> omni(24 * 4, 1.5f);
    EXPECT_FALSE(m->SetVertexConstantsByName("g_vOmni", 0, omni.data()));
    FxModelMaterial_c* special = Make("k_fxspecial");
    // Puts the marker -7 in 28 registers from 29 on, so that untouched registers can be told from
    // written ones. The 96 floats of omni fill 24 registers, 29 to 52, and 53 must keep the
    // marker.
    Sentinel(29, 28);
    // Unlike parameter lookup, register block names are case sensitive.
    EXPECT_FALSE(special->SetVertexConstantsByName("G_VOMNI", 0, omni.data()));
    EXPECT_EQ(VertexRegister(29)[0], -7.0f);
    EXPECT_TRUE(special->SetVertexConstantsByName("g_vOmni", 0, omni.data()));
    EXPECT_EQ(VertexRegister(29)[0], 1.5f);
    EXPECT_EQ(VertexRegister(52)[3], 1.5f);
    EXPECT_EQ(VertexRegister(53)[0], -7.0f) << "24 registers, no more";
    EXPECT_TRUE(special->SetVertexConstantsByName("g_vOmniRanges", 0, omni.data()));
    EXPECT_EQ(VertexRegister(55)[0], 1.5f);
}

TEST_F(FxMaterialModelTest, RenderStatesOfAPass) {
    using namespace platform;
    // White fog lets the table tell blends that keep the fog colour from those that turn it black.
    FogParams_t fog;
    fog.mode = 1;
    fog.red = fog.green = fog.blue = 1.0f;
    fog.alpha = 0.0f;
    FXSetFog(&fog);
    FxModelMaterial_c* m = Make();
    // An alpha channel in the main texture switches the alpha test on, which the GREATER check in
    // the loop relies on.
    RenderTextureObject_c* withAlpha = Texture(true);
    m->SetParamTexture(6, withAlpha);
    // The first four fields are the input; the rest are the states expected after CommonSetup. The
    // zeros under op, src and dest in a row without blending are fillers and are not compared.
    struct StateCase {
        std::int32_t blend, pass;
        std::uint32_t alpha, flags;
        std::uint32_t blendEnable, op, src, dest, zfunc, zwrite, fogEnable, fogColour, alphaRef;
    };
    const std::uint32_t white = 0x00FFFFFFu;
    // The alpha reference follows the object's alpha at about half: 255 gives 128, 200 gives 100
    // and 100 gives 50. Flag 0x4 stops depth writes for blend 5, while blend 6 still writes in
    // pass 0. Later passes have fog off, and blend 0 there also goes from LESS (2) to EQUAL (3).
    const StateCase cases[] = {
        // Opaque at alpha 200 draws as blend 3; in pass 1 as blend 2, EQUAL, no fog, black fog colour.
        {0, 0, 200, 0, 1, D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, 2, 1, 1, white, 100},
        {0, 1, 200, 0, 1, D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_ONE, 3, 1, 0, 0, 100},
        {0, 0, 255, 0, 0, 0, 0, 0, 2, 1, 1, white, 128},
        {1, 0, 255, 0, 1, D3DBLENDOP_ADD, D3DBLEND_ONE, D3DBLEND_ONE, 2, 1, 1, 0, 128},
        {4, 0, 100, 0, 1, D3DBLENDOP_REVSUBTRACT, D3DBLEND_ONE, D3DBLEND_ONE, 2, 1, 1, 0, 50},
        {5, 0, 255, 0x4, 1, D3DBLENDOP_REVSUBTRACT, D3DBLEND_SRCALPHA, D3DBLEND_ONE, 2, 0, 1, 0, 128},
        // Blend 6 writes depth in pass 0 only and keeps LESS in later passes.
        {6, 0, 255, 0x4, 1, D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, 2, 1, 1, 0, 128},
        {6, 1, 255, 0, 1, D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, 2, 0, 0, 0, 128},
        {3, 0, 255, 0, 1, D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, 2, 1, 1, white, 128},
    };
    for (const StateCase& c : cases) {
        m->blend = c.blend;
        m->flags = c.flags;
        // Set states the material must overwrite.
        RenderSetRenderState(D3DRS_BLENDOP, 0xEE);
        // Blending is left on from outside, so the opaque row passes only if CommonSetup turns it
        // off.
        RenderSetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        m->CommonSetup(c.pass, c.alpha);
        const std::string what = "blend " + std::to_string(c.blend) + " pass " + std::to_string(c.pass);
        EXPECT_EQ(State(D3DRS_ALPHABLENDENABLE), c.blendEnable) << what;
        if (c.blendEnable != 0) {
            EXPECT_EQ(State(D3DRS_BLENDOP), c.op) << what;
            // The expected factors take the same remapping as the renderer applies, so the table
            // can hold the plain Direct3D values.
            EXPECT_EQ(State(D3DRS_SRCBLEND), RenderRemapSrcBlend(static_cast<D3DBLEND>(c.src))) << what;
            EXPECT_EQ(State(D3DRS_DESTBLEND), RenderRemapDestBlend(static_cast<D3DBLEND>(c.dest))) << what;
        }
        EXPECT_EQ(State(D3DRS_ZFUNC), c.zfunc) << what;
        EXPECT_EQ(State(D3DRS_ZWRITEENABLE), c.zwrite) << what;
        EXPECT_EQ(State(D3DRS_FOGENABLE), c.fogEnable) << what;
        EXPECT_EQ(State(D3DRS_FOGCOLOR), c.fogColour) << what;
        EXPECT_EQ(State(D3DRS_ALPHAFUNC), static_cast<std::uint32_t>(D3DCMP_GREATER)) << what;
        EXPECT_EQ(State(D3DRS_ALPHAREF), c.alphaRef) << what;
        // 2 is D3DCULL_CW, and the two-sided case below expects 1, D3DCULL_NONE.
        EXPECT_EQ(State(D3DRS_CULLMODE), 2u) << what;
    }
    // Two-sided: no culling; a main texture without alpha: no alpha test.
    m->flags = FXFlag_TwoSided;
    m->SetParamTexture(6, Texture(false));
    m->CommonSetup(0, 255);
    EXPECT_EQ(State(D3DRS_CULLMODE), 1u);
    EXPECT_EQ(State(D3DRS_ALPHAFUNC), static_cast<std::uint32_t>(D3DCMP_ALWAYS));
    // A class without a texture entry: main index -1, no alpha test.
    static const FXParamEntry_t glossOnly[] = {
        {FXParam_Float, "Gloss", "fGloss", [](FXMaterial_c& x) -> void* { return &FxModel(x).gloss; }, 1, {}, {}}};
    // Static, like the entry table, so that both outlive the material that is built on them.
    static const FXClassDescriptor_t plain{{1}, 1, glossOnly, "k_fxplain", 3, nullptr, 0};
    // Built on the stack without the class registry, so it is not in made_ and goes at the end of
    // the scope.
    FxModelMaterial_c untextured(&plain);
    EXPECT_EQ(untextured.GetMainTextureIndex(), -1);
    EXPECT_EQ(untextured.GetMainTexture(), nullptr);
    // Set to the opposite first, so that ALWAYS can only come from CommonSetup.
    RenderSetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    untextured.CommonSetup(0, 255);
    EXPECT_EQ(State(D3DRS_ALPHAFUNC), static_cast<std::uint32_t>(D3DCMP_ALWAYS));
    // Apply (BindPass) ends with the states at the block's alpha.
    FXObjectParams_t block;
    // With blend 0, an alpha of 200 turns blending on and 255 would not, which shows that BindPass
    // uses the block's alpha.
    block.alpha = 200;
    m->flags = 0;
    m->blend = 0;
    FXCallLog().clear();
    m->BindPass(0, 0, block);
    EXPECT_EQ(State(D3DRS_ALPHABLENDENABLE), 1u);
    EXPECT_TRUE(FXCallLog().empty()) << "a class on the model records nothing";
}

TEST_F(FxMaterialModelTest, TextureSlotsCountAndMixedSources) {
    FxModelMaterial_c* m = Make();
    RenderTextureObject_c* t = Texture();
    // Counts are compared with this starting value because the test's texture already has owners.
    const std::uint32_t before = t->refCount();
    m->SetParamTexture(6, t);
    EXPECT_EQ(t->refCount(), before + 1);
    m->SetParamTexture(6, t);
    EXPECT_EQ(t->refCount(), before + 1) << "the same texture again keeps its count";
    EXPECT_EQ(m->GetMainTexture(), &m->texDiffuse.view);
    // The view carries just the low 12 bits of the texture's id.
    EXPECT_EQ(m->GetMainTexture()->id, t->id() & 0xFFFu);

    // A mixed-source slot never loads a file, whatever the name, and tells
    // its target id when asked to.
    Files({"leaves.dds"});
    // The slot first holds a real texture, so setting a name must also let go of it; the count
    // checked at the end of the test would otherwise stay one too high.
    m->SetParamTexture(8, t);
    m->SetParamTextureName(8, "leaves.dds", true);
    EXPECT_EQ(m->texMixed.texture, nullptr);
    EXPECT_EQ(m->targets, std::vector<std::int32_t>{17});
    m->SetParamTextureNameByName("TEXMIXED", "leaves.dds");
    EXPECT_EQ(m->texMixed.texture, nullptr);
    EXPECT_EQ(m->targets.size(), 2u);
    EXPECT_EQ(RenderFindLoadedTexture("leaves.dds"), nullptr) << "no file was loaded";

    // HasTextures(true) reads only mixed sources.
    EXPECT_FALSE(m->HasTextures(false)) << "the target slot has no name";
    EXPECT_FALSE(m->HasTextures(true)) << "the mixed source has no name";
    // Set directly on the slot, because what matters here is which slots HasTextures looks at: the
    // name counts when mixed sources are asked for and not otherwise.
    m->texMixed.nameRef = "screen";
    EXPECT_TRUE(m->HasTextures(true));
    EXPECT_FALSE(m->HasTextures(false));
    m->ReleaseTextures();
    EXPECT_EQ(t->refCount(), before);
    EXPECT_EQ(m->GetMainTexture(), nullptr);
    EXPECT_EQ(m->texMixed.nameRef, nullptr);
}

TEST_F(FxMaterialModelTest, TextureLookupPrefersTheCompressedFileAndWarnsOnce) {
    // x.dds has a twin with the dxt_ prefix and plain.dds has none, so the two lookups show the
    // preference and the fallback to the plain name.
    Files({"x.dds", "dxt_x.dds", "plain.dds"});
    RenderTextureObject_c* fallback = Texture();
    FXSetDefaultTexture(fallback);
    FXSceneProviders_t providers;
    // Supplies the mesh name that the warning quotes.
    providers.currentMeshName = [] { return "tower.cms"; };
    FXSetSceneProviders(providers);

    RenderTextureObject_c* x = FXLockTexture("x.dds");
    ASSERT_NE(x, nullptr);
    EXPECT_STREQ(x->GetName(), "dxt_x.dds");
    // A lock hands the caller a reference, the fallback texture included, so each one in this test
    // is released.
    RenderReleaseObject(x);
    RenderTextureObject_c* plain = FXLockTexture("plain.dds");
    ASSERT_NE(plain, nullptr);
    EXPECT_STREQ(plain->GetName(), "plain.dds");
    RenderReleaseObject(plain);
    // "none" in any case is a request for the default texture and not a failure, so it leaves no
    // warning.
    for (const char* none : {"none", "NONE", "None"}) {
        RenderTextureObject_c* t = FXLockTexture(none);
        EXPECT_EQ(t, fallback) << none;
        RenderReleaseObject(t);
    }
    const std::uint32_t count = fallback->refCount();
    RenderTextureObject_c* t = FXLockTexture(nullptr);
    EXPECT_EQ(t, fallback);
    EXPECT_EQ(fallback->refCount(), count + 1) << "the caller owns a reference";
    RenderReleaseObject(t);
    EXPECT_TRUE(FxWarnings().empty());

    // Every failed lock warns: two calls for the same missing name are expected to leave two
    // identical texts.
    for (int k = 0; k < 2; ++k) {
        t = FXLockTexture("missing.dds");
        EXPECT_EQ(t, fallback);
        RenderReleaseObject(t);
    }
    EXPECT_EQ(FxWarnings(), (std::vector<std::string>(
                                2, "FXLockTexture(): failed to lock texture 'missing.dds', mesh 'tower.cms'")));

    // A name of 252 characters (no file can carry it: the textures are
    // registered by name): the plain name is tried after the prefixed one,
    // and the prefixed one is cut to 255 characters.
    static const std::string longName = std::string(248, 'l') + ".dds";
    // The prefix makes 4 + 252 = 256 characters; the cut to 255 drops the last letter, so this
    // name ends in ".dd".
    static const std::string cutName = ("dxt_" + longName).substr(0, 255);
    ASSERT_EQ(longName.size(), 252u);
    RenderTextureObject_c* plainLong = Texture();
    ASSERT_TRUE(RenderRegisterTextureName(longName.c_str(), plainLong));
    FxWarnings().clear();
    // The cut name is not registered yet, so the lookup falls through to the plain name. Once it
    // is registered below, the same call must prefer it.
    t = FXLockTexture(longName.c_str());
    EXPECT_EQ(t, plainLong);
    RenderReleaseObject(t);
    RenderTextureObject_c* prefixedLong = Texture();
    ASSERT_TRUE(RenderRegisterTextureName(cutName.c_str(), prefixedLong));
    t = FXLockTexture(longName.c_str());
    EXPECT_EQ(t, prefixedLong);
    RenderReleaseObject(t);
    EXPECT_TRUE(FxWarnings().empty()) << ::testing::PrintToString(FxWarnings());
    // Both names are taken out again so that later lookups cannot find these textures.
    RenderForgetTexture(nullptr, cutName.c_str());
    RenderForgetTexture(nullptr, longName.c_str());
}

TEST_F(FxMaterialModelTest, ArchiveRecordsRoundTripByVersion) {
    FxModelMaterial_c* source = Make();
    std::strcpy(source->name, "moss");
    // The fields get values that stand out, so that one lost on the way shows up in the copy or in
    // the bytes.
    source->alphacut = 90;
    source->blend = 3;
    source->layer = 2;
    source->SetFlags(0x102);
    source->partIndex = 4;
    source->partVariant = 5;
    source->alpha = 200;
    source->gloss = 0.125f;
    source->tgDiffuse.type = 1;
    source->tgDiffuse.speedu = 0.5f;
    source->tgDiffuse.rotcenteru = 0.25f;
    source->tgDiffuse.rotspeed = 2.0f;
    source->tgDiffuse.time = 3.0f;
    // The upper half of the word is the major version and the lower half the minor one: 4.6, 4.7
    // and 4.8.
    for (std::uint32_t version : {0x00040006u, 0x00040007u, 0x00040008u}) {
        bool wrote = false;
        const std::vector<std::uint8_t> bytes = Write(version, source, &wrote);
        ASSERT_TRUE(wrote) << std::hex << version;
        bool read = false;
        FXMaterial_c* copy = Read(bytes, version, &read);
        ASSERT_TRUE(read) << std::hex << version;
        ASSERT_NE(copy, nullptr);
        FxModelMaterial_c& c = FxModel(*copy);
        EXPECT_STREQ(c.name, "moss");
        EXPECT_EQ(c.flags, 0x102u);
        EXPECT_EQ(c.partVariant, 5u);
        EXPECT_EQ(c.gloss, 0.125f);
        EXPECT_EQ(c.tgDiffuse.speedu, 0.5f);
        // Rotation is missing from 4.7 alone; there the copy keeps the zeros it was made with.
        const bool rotation = version != 0x00040007u;
        EXPECT_EQ(c.tgDiffuse.rotcenteru, rotation ? 0.25f : 0.0f) << std::hex << version;
        EXPECT_EQ(c.tgDiffuse.rotspeed, rotation ? 2.0f : 0.0f) << std::hex << version;
        EXPECT_EQ(c.tgDiffuse.time, version == 0x00040006u ? 3.0f : 0.0f) << "raw record only in 4.6";
        bool again = false;
        // Writing the copy again must give the same bytes, which also covers the stored fields not
        // compared one by one above.
        EXPECT_EQ(Write(version, copy, &again), bytes) << std::hex << version;
    }
    // 4.5: nothing read or written after the archive's version word.
    bool result = true;
    std::vector<std::uint8_t> old = Write(0x00040005u, source, &result);
    // Just the version word.
    EXPECT_EQ(old.size(), 4u);
    EXPECT_FALSE(result);
    std::int32_t consumed = -1;
    // Filled up to 64 bytes so that there is something to read; the position must still stay right
    // after the version word.
    old.resize(64, 1);
    EXPECT_EQ(Read(old, 0x00040005u, &result, &consumed), nullptr);
    EXPECT_FALSE(result);
    EXPECT_EQ(consumed, 0);
}

TEST_F(FxMaterialModelTest, ArchiveClassRulesAndDamage) {
    const struct {
        // All three start with flags 0x2 and blend 3. A round trip adds 0x800 for k_fxspecial (0x2
        // | 0x800 = 0x802), resets the blend of k_fxleaf to 0 and leaves k_fxmodel as it was.
        const char* className;
        std::uint32_t flags;
        std::int32_t blend;
    } rules[] = {{"k_fxspecial", 0x802u, 3}, {"k_fxleaf", 0x2u, 0}, {"k_fxmodel", 0x2u, 3}};
    for (const auto& r : rules) {
        FxModelMaterial_c* m = Make(r.className);
        m->blend = 3;
        m->flags = 0x2;
        bool ok = false;
        const std::vector<std::uint8_t> bytes = Write(0x00040008u, m, &ok);
        ASSERT_TRUE(ok);
        FXMaterial_c* copy = Read(bytes, 0x00040008u, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(copy->flags, r.flags) << r.className;
        EXPECT_EQ(copy->blend, r.blend) << r.className;
    }
    // Unknown classes and over-long texts: false, nothing made.
    FxModelMaterial_c* m = Make();
    bool ok = false;
    std::vector<std::uint8_t> bytes = Write(0x00040008u, m, &ok);
    // Taken once the valid materials exist, so a partly built object left by either damaged record
    // would raise it.
    const std::int64_t live = FXMaterialLiveCount();
    // After the version word: the class name's length and "k_fxmodel".
    std::vector<std::uint8_t> unknown = bytes;
    // Bytes 0 to 3 are the version, 4 to 7 the length and the name starts at 8. Both names have 9
    // letters, so the length stays right and only the class is unknown.
    std::memcpy(&unknown[8], "k_fxnonex", 9);
    try {
        // Two outcomes are accepted: a false answer with no material, or the fatal hook's
        // exception with exactly this text.
        EXPECT_EQ(Read(unknown, 0x00040008u, &ok), nullptr);
        EXPECT_FALSE(ok);
    } catch (const FxDamage& e) {
        EXPECT_STREQ(e.what(), "Unknown material class 'k_fxnonex' in 'record.bin'.");
    }
    std::vector<std::uint8_t> tooLong = bytes;
    const std::uint32_t n = 300;
    std::memcpy(&tooLong[4], &n, 4);
    // The 400 extra bytes make 300 characters really present, so the refusal must come from the
    // length and not from running out of data.
    tooLong.resize(tooLong.size() + 400, 'a');
    EXPECT_EQ(Read(tooLong, 0x00040008u, &ok), nullptr);
    EXPECT_FALSE(ok);
    EXPECT_EQ(FXMaterialLiveCount(), live);
}

// A record cut at every length: false (or, for the damaged class name, the
// serializer's hook), nothing left alive, no read past the bytes.
TEST_F(FxMaterialModelTest, TruncatedRecordsAnswerFalseAndLeaveNothing) {
    FxModelMaterial_c* m = Make();
    std::strcpy(m->name, "bark");
    bool ok = false;
    const std::vector<std::uint8_t> bytes = Write(0x00040008u, m, &ok);
    ASSERT_TRUE(ok);
    const std::int64_t live = FXMaterialLiveCount();
    // Starts one byte past the version word and stops one short of the full record, which would
    // read correctly.
    for (std::size_t n = 5; n < bytes.size(); ++n) {
        // A buffer of exactly n bytes, with nothing of the original record behind the cut.
        const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        bool read = true;
        try {
            FXMaterial_c* copy = Read(cut, 0x00040008u, &read);
            if (copy != nullptr) {
                // Read has already put the material in made_; it is taken out before the release
                // so that TearDown does not release it again, and so that the live count below is
                // not raised by the test itself.
                made_.pop_back();
                copy->Release();
            }
        } catch (const FxDamage&) {
            // The exception skips the assignment in Read, so the flag would still hold its initial
            // true.
            read = false;
        }
        EXPECT_FALSE(read) << n;
        EXPECT_EQ(FXMaterialLiveCount(), live) << n;
    }
}

TEST_F(FxMaterialModelTest, AssignmentMatchesEntriesAndCopiesMixedSourcesAsNone) {
    RenderTextureObject_c* fallback = Texture();
    FXSetDefaultTexture(fallback);
    FxModelMaterial_c* source = Make();
    source->gloss = 0.75f;
    source->tint[0] = 0.25f;
    source->offset[0] = 9.0f;
    // Filled directly, so that the null expected in the copies shows that the texture was left out
    // on purpose.
    source->texMixed.Set(Texture());
    RenderTextureObject_c* diffuse = Texture();
    source->SetParamTexture(6, diffuse);

    // This class has entries that match by name and kind, that differ in case and that differ in
    // kind. Those without a match keep their defaults, 1 for the tint and 0 for the offset.
    FxModelMaterial_c* other = Make("k_fxother");
    other->Assign(*source);
    EXPECT_EQ(other->gloss, 0.75f) << "same kind, same name";
    // Assignment compares names with case, unlike FindParam.
    EXPECT_EQ(other->tint[0], 1.0f) << "\"ctint\" differs in case";
    EXPECT_EQ(other->offset[0], 0.0f) << "\"cTint\" differs in kind";
    EXPECT_EQ(other->texDiffuse.texture, diffuse) << "a nameless texture is shared";
    EXPECT_EQ(other->texMixed.texture, nullptr) << "a mixed source copies as \"none\"";

    FXMaterial_c* clone = source->Clone();
    made_.push_back(clone);
    FxModelMaterial_c& c = FxModel(*clone);
    // Within one class every entry has its match, so the offset comes across here; the mixed
    // source is dropped all the same.
    EXPECT_EQ(c.offset[0], 9.0f);
    EXPECT_EQ(c.texMixed.texture, nullptr);
    EXPECT_EQ(c.texDiffuse.texture, diffuse);
}

TEST_F(FxMaterialModelTest, AnimatedListFollowsTheFlags) {
    FxModelMaterial_c* m = Make();
    // The list is shared, so positions and counts are taken relative to what it held already.
    const std::int32_t base = FXAnimatedCount();
    // Counts how often this material is listed, which would reveal a second entry as well as a
    // missing one.
    const auto entries = [&] {
        int n = 0;
        for (std::int32_t i = 0; i < FXAnimatedCount(); ++i) n += FXAnimatedAt(i) == m;
        return n;
    };
    // 0x20 and 0x400 each put a material on the list, and both together still give one entry. The
    // order covers swapping one flag for the other, leaving the list and coming back.
    const struct {
        std::uint32_t flags;
        int entries;
    } steps[] = {{0x20, 1}, {0x400, 1}, {0x420, 1}, {0x1, 0}, {0x400, 1}, {0x420, 1}, {0, 0}};
    for (const auto& s : steps) {
        m->SetFlags(s.flags);
        EXPECT_EQ(entries(), s.entries) << std::hex << s.flags;
    }
    EXPECT_EQ(FXAnimatedCount(), base);

    // A destroyed material leaves the list; later ones keep their order.
    FxModelMaterial_c* a = Make();
    FxModelMaterial_c* b = Make();
    a->SetFlags(0x20);
    b->SetFlags(0x400);
    // Erased from the owners first, or TearDown would release the destroyed material again.
    made_.erase(std::find(made_.begin(), made_.end(), a));
    a->Release();
    ASSERT_EQ(FXAnimatedCount(), base + 1);
    // b was listed after a and must move up into its place.
    EXPECT_EQ(FXAnimatedAt(base), b);

    // 769 animated materials: the list grows.
    std::vector<FXMaterial_c*> many;
    for (int k = 0; k < 769; ++k) {
        many.push_back(Make());
        many.back()->SetFlags(0x20);
    }
    // b still holds position base, so the 769 new ones take base + 1 to base + 769.
    EXPECT_EQ(FXAnimatedAt(base + 769), many.back());
    FXMaterialsUpdate(0.5);
    EXPECT_EQ(FxModel(*many.back()).tgDiffuse.time, 0.5f) << "the 769th is updated";
}

TEST_F(FxMaterialModelTest, TextureCoordinateGenerators) {
    // The generated matrices include the scale of texture coordinates stored in 1/2048 units, so
    // an unscaled matrix has k on its diagonal.
    constexpr float k = 1.0f / 2048.0f;
    const bool wasOn = ModuleSinCos_c::Instance()->IsInitialized();
    ASSERT_TRUE(wasOn || ModuleSinCos_c::Instance()->Initialize());
    // Shuts the sine table down on every way out of the test, early returns from assertions
    // included, but only if this test started it.
    struct SinesOff {
        bool owned;
        ~SinesOff() {
            if (owned) ModuleSinCos_c::Instance()->Shutdown();
        }
    } sinesOff{!wasOn};
    FxModelMaterial_c* m = Make();
    m->SetFlags(0x20);
    m->tgDiffuse.speedu = 0.5f;
    m->tgDiffuse.speedv = -1.0f;
    m->tgDiffuse.scaleu = 2.0f;
    FXMaterialsUpdate(1.0);
    // A step builds the rows from the time so far and then adds its own. The first step therefore
    // sees time 0 and no shift; the second sees 1 and shifts u by 0.5 and v by -1.
    EXPECT_EQ(m->tgDiffuse.row0[2], 0.0f) << "the time before the step";
    EXPECT_EQ(m->tgDiffuse.row0[0], 2.0f * k);
    FXMaterialsUpdate(1.0);
    EXPECT_EQ(m->tgDiffuse.row0[2], 0.5f);
    EXPECT_EQ(m->tgDiffuse.row0[3], -1.0f);
    EXPECT_EQ(m->tgDiffuse.row1[1], k);

    // Rotation speed 0: the plain matrix whatever the centre.
    FXTexGen_t g;
    g.type = 1;
    g.rotcenteru = 0.3f;
    g.rotcenterv = 0.7f;
    g.time = 5.0f;
    FXTexGenStep(g, 1.0);
    const float identity0[4] = {k, 0.0f, 0.0f, 0.0f}, identity1[4] = {0.0f, k, 0.0f, 0.0f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(g.row0[i], identity0[i], 1e-7f) << i;
        EXPECT_NEAR(g.row1[i], identity1[i], 1e-7f) << i;
    }
    // A quarter turn about (0.5, 0.5) maps the centre onto itself.
    g.rotspeed = 3.14159265f / 2.0f;
    // The angle is speed times time, here a quarter turn. The step of 0 builds the rows without
    // moving the time on.
    g.time = 1.0f;
    g.rotcenteru = g.rotcenterv = 0.5f;
    FXTexGenStep(g, 0.0);
    EXPECT_NEAR(g.row0[0], 0.0f, 1e-6f);
    EXPECT_NEAR(g.row1[0], k, 1e-6f);
    // Dividing by k takes the coordinate scale out again, so the centre's u must come back as 0.5.
    EXPECT_NEAR(0.5f * g.row0[0] / k + 0.5f * g.row0[1] / k + g.row0[2], 0.5f, 1e-3f);
    // Other types leave the rows; the time always runs.
    g.type = 7;
    // A marker that rebuilding the rows would overwrite.
    g.row0[0] = 42.0f;
    FXTexGenStep(g, 0.25);
    EXPECT_EQ(g.row0[0], 42.0f);
    EXPECT_EQ(g.time, 1.25f);
}

TEST_F(FxMaterialModelTest, AlphaNoiseTriangleAndSeededSequence) {
    // Amplitude 0 and a fixed period: 0 -> 255 -> 0 over one period.
    float n[7] = {0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
    // The array carries the phase from call to call, so the steps add up to 0.25, 0.5, 0.75, 0.95
    // and 1.05. The phase wraps at 1 and the fraction is cut off: 0.95 and 1.05 both lie 0.05 from
    // a low point and give 0.1 x 255 = 25.5, so 25.
    const struct {
        double dt;
        std::int32_t alpha;
    } wave[] = {{0.25, 127}, {0.25, 255}, {0.25, 127}, {0.2, 25}, {0.1, 25}};
    for (const auto& w : wave) EXPECT_EQ(FXNoiseAlphaStep(n, w.dt), w.alpha) << n[5];
    // Below 0 and above 1 clamp.
    float low[7] = {-2.0f, -1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
    // Both ends of this range are above 1, as both ends of the one before are below 0, so the
    // result is clamped at any phase.
    float high[7] = {2.0f, 3.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
    EXPECT_EQ(FXNoiseAlphaStep(low, 0.3), 0);
    EXPECT_EQ(FXNoiseAlphaStep(high, 0.3), 255);

    // One seed, one alpha sequence, through the list update.
    const auto sequence = [&](std::uint32_t seed) {
        // The noise draws from one shared generator; seeding it and starting with a new material
        // repeats both sources of state.
        servlib::crt_random().seed(seed);
        FxModelMaterial_c* m = Make();
        m->SetFlags(0x400);
        std::vector<std::int32_t> alphas;
        for (int k = 0; k < 40; ++k) {
            FXMaterialsUpdate(0.07);
            alphas.push_back(m->alpha);
        }
        // Takes the material off the animated list, so that it draws no random numbers while the
        // next sequence runs.
        m->SetFlags(0);
        return alphas;
    };
    const std::vector<std::int32_t> first = sequence(1234);
    EXPECT_EQ(sequence(1234), first);
    // A different seed must change the result; otherwise equal sequences would say nothing about
    // the generator being used.
    EXPECT_NE(sequence(99), first);
}

}  // namespace fx_material_model_test
