// Materials as text records on the null device: a material command makes a
// material of its class with the record defaults and keeps it in the loaded
// list; the sub-commands fill vectors, generators and texture slots; saving
// writes what reads back; a value that does not parse fails the load.
#include "tests/engine/qvt/fx/fx_device_fixture.h"

#include "engine/qvt/fx/fx_material_records.h"
#include "engine/qvt/fx/fx_shader_tables.h"
#include "engine/qvt/kernel/data/extcon.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace fx_material_records_test {

// Joins the started device to the text side: Exec runs a command string, Save turns a loaded
// material back into its command text, and Param finds the index the FXMaterial_c getters take.
// The tests can so go from text to material and back without touching the reader or writer
// themselves.
class FxMaterialRecordsTest : public fx_test::FxStartedTest {
protected:
    void TearDown() override {
        // The commands are registered statically, outside the fixture object, so they would
        // outlive the test. They are cleared after the base tear-down, and the next test starts
        // from an empty registry.
        fx_test::FxStartedTest::TearDown();
        ModuleExtCon_c::ClearCommands();
    }
    // Standard output is captured around the call, because the parse messages are printed rather
    // than returned; said receives them. googletest allows one capture at a time, so a caller must
    // not have its own capture open.
    static bool Exec(const std::string& text, std::string* said = nullptr) {
        testing::internal::CaptureStdout();
        const bool ok = ExtConExec(text.c_str());
        const std::string out = testing::internal::GetCapturedStdout();
        if (said != nullptr) *said = out;
        return ok;
    }
    // The command is found from the class name, so a k_diffuse material goes through
    // fxmaterial_k_diffuse. The static buffer is reused by the next call; the text is copied into
    // a string so that two saves can be compared.
    static std::string Save(FXMaterial_c* m) {
        ExtConCommand_c* c = ModuleExtCon_c::FindCommand((std::string("fxmaterial_") + m->GetClassName()).c_str());
        EXPECT_NE(c, nullptr);
        static char buffer[16384];
        ExtConWriter_c writer(buffer, sizeof buffer);
        c->WriteTop(writer, m);
        EXPECT_FALSE(writer.Overflow());
        return std::string(writer.Text(), writer.Length());
    }
    // An unknown name is recorded as a failure and gives index 0, so the test runs on with a valid
    // index instead of stopping on a bad one.
    static std::int32_t Param(FXMaterial_c* m, const char* name) {
        for (std::int32_t i = 0; i < m->GetParamCount(); ++i)
            if (std::strcmp(m->GetParamName(i), name) == 0) return i;
        ADD_FAILURE() << name;
        return 0;
    }
};

TEST_F(FxMaterialRecordsTest, StartUpRegistersTheSubCommandsAndOneCommandPerClass) {
    for (const char* name : {"noisegen", "fxparam_float4", "fxparam_texgen2", "fxparam_texture"})
        EXPECT_NE(ModuleExtCon_c::FindCommand(name), nullptr) << name;
    // Each entry of the family table must have a command of its own, and the command must carry
    // the entry's code. A family added to the table without a command fails here with its name.
    for (std::int32_t i = 0; i < kFXFamilyCount; ++i) {
        const std::string name = std::string("fxmaterial_") + FXFamilies()[i].name;
        auto* c = static_cast<ECC_FXMaterial_c*>(ModuleExtCon_c::FindCommand(name.c_str()));
        ASSERT_NE(c, nullptr) << name;
        EXPECT_EQ(c->Code(), FXFamilies()[i].code) << name;
    }
    // A second start-up registers nothing twice.
    FXShutdown();
    FXInit();
    // After the restart one command line must make one material. The count of 1 also shows that
    // the list starts empty again.
    EXPECT_TRUE(Exec("fxmaterial_k_diffuse { }"));
    EXPECT_EQ(FXLoadedMaterialCount(), 1);
}

TEST_F(FxMaterialRecordsTest, AnEmptyBlockMakesAMaterialWithTheRecordDefaultsAndClassParameters) {
    ASSERT_TRUE(Exec("fxmaterial_k_diffuse { }"));
    ASSERT_EQ(FXLoadedMaterialCount(), 1);
    FXMaterial_c* m = FXLoadedMaterialAt(0);
    EXPECT_STREQ(m->GetClassName(), "k_diffuse");
    EXPECT_EQ(m->flags, 2u);
    EXPECT_EQ(m->alphacut, 128);
    EXPECT_EQ(m->blend, 0);
    EXPECT_EQ(m->layer, 0);
    EXPECT_STREQ(m->name, "");
    EXPECT_EQ(m->alpha, 255);
    const float noise[5] = {0.0f, 1.0f, 0.2f, 1.0f, 2.0f};
    for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(m->alphaNoise[i], noise[i]) << i;
    // The parameters keep the class's own values.
    FXMaterial_c* plain = FXMaterialCreate(7);
    // plain is made directly from code 7, k_diffuse, with no record read. The 16 bytes are the
    // four floats of one colour, compared bit for bit, so a record default written over them would
    // show.
    for (const char* name : {"cLuminosity", "cDiffuse"})
        EXPECT_EQ(std::memcmp(m->GetParamValue(Param(m, name)), plain->GetParamValue(Param(plain, name)), 16), 0)
            << name;
    EXPECT_EQ(*m->GetParamFloatValue(Param(m, "fShadowTransp")), *plain->GetParamFloatValue(Param(plain, "fShadowTransp")));
    EXPECT_EQ(m->GetParamTextureSlot(Param(m, "texDiffuse"))->texture, FXGetDefaultTexture());
    // plain belongs to this test and must be released here. m belongs to the loaded list and is
    // left alone.
    plain->Release();
}

TEST_F(FxMaterialRecordsTest, RecordsFillFieldsAndParametersAndSaveBackTheSame) {
    // The odd capitals are deliberate input: command and record names must match whatever their
    // case. The parameters not named in the text keep their class values.
    ASSERT_TRUE(Exec("FXMaterial_K_Diffuse { FLAGS = 3 alphacut = 7 Blend = 2 layer = 1 name = \"rock\" alpha = 90 "
                     "alphagen = { min = 0.5 max = 0.75 } cDiffuse = { x = 0.25 y = 0.5 z = 0.75 w = 1 } "
                     "fShadowTransp = 0.125 tgDiffuse = { type = 0 speedu = 3 scaleu = 0 } }"));
    ASSERT_EQ(FXLoadedMaterialCount(), 1);
    FXMaterial_c* m = FXLoadedMaterialAt(0);
    EXPECT_EQ(m->flags, 3u);
    EXPECT_EQ(m->alphacut, 7);
    EXPECT_EQ(m->blend, 2);
    EXPECT_EQ(m->layer, 1);
    EXPECT_STREQ(m->name, "rock");
    EXPECT_EQ(m->alpha, 90);
    // min of the alphagen block lands in alphaNoise[0]. Index 2 is not named in the text and gets
    // 0.2, as it does when the whole block is absent.
    EXPECT_FLOAT_EQ(m->alphaNoise[0], 0.5f);
    EXPECT_FLOAT_EQ(m->alphaNoise[2], 0.2f) << "the block's own defaults";
    const float* c = m->GetParamFloatValue(Param(m, "cDiffuse"));
    EXPECT_FLOAT_EQ(c[2], 0.75f);
    EXPECT_FLOAT_EQ(*m->GetParamFloatValue(Param(m, "fShadowTransp")), 0.125f);
    const FXTexGen_t* tg = m->GetParamTexGen(Param(m, "tgDiffuse"));
    EXPECT_FLOAT_EQ(tg->speedu, 3.0f);
    EXPECT_FLOAT_EQ(tg->scaleu, 1.0f) << "a scale under 0.01 becomes 1";

    const std::string saved = Save(m);
    EXPECT_NE(saved.find("texDiffuse = { name=\"none\""), std::string::npos) << "no texture name: " << saved;
    // The saved text is a complete command, so running it adds a second material. Comparing the
    // two saves as text covers each record that is written, without listing the fields.
    ASSERT_TRUE(Exec(saved)) << saved;
    ASSERT_EQ(FXLoadedMaterialCount(), 2);
    EXPECT_EQ(Save(FXLoadedMaterialAt(1)), saved);
}

TEST_F(FxMaterialRecordsTest, TexGenRecordsFollowTheTypeAndSmallScalesBecomeOne) {
    ExtConCommand_c* c = ModuleExtCon_c::FindCommand("fxparam_texgen2");
    ASSERT_NE(c, nullptr);
    // One text with the values expected after the load. The last three fields show which records
    // the type lets through: rotspeed counts for type 1 and is ignored for type 0.
    struct Case {
        const char* text;
        std::int32_t type;
        float scaleu, speedu, rotspeed;
    } cases[] = {
        {"{ type = 1 rotspeed = 2 scaleu = 5 }", 1, 1.0f, 0.0f, 2.0f},  // scaleu is no record of type 1
        {"{ type = 0 scaleu = 0.005 speedu = 3 rotspeed = 4 }", 0, 1.0f, 3.0f, 0.0f},
        {"{ type = 0 scaleu = -0.5 }", 0, -0.5f, 0.0f, 0.0f},
        {"{ type = 7 }", 7, 1.0f, 0.0f, 0.0f},
    };
    for (const Case& k : cases) {
        FXTexGen_t tg;
        // The scales start at 0, so a 1 found later must come from the load. scalev is in none of
        // the texts and still has to end at 1. The limit is on the size, not the sign: 0.005
        // becomes 1, while -0.5 stays.
        tg.scaleu = 0.0f;
        tg.scalev = 0.0f;
        // A sub-command fills whatever object it was last pointed at, so the target is set before
        // the load and taken away after it. tg dies at the end of each round and must not stay as
        // the target.
        c->SetTarget(&tg);
        ExtConReader_c reader(k.text, std::strlen(k.text));
        EXPECT_TRUE(c->LoadFromText(reader)) << k.text;
        c->SetTarget(nullptr);
        EXPECT_EQ(tg.type, k.type) << k.text;
        EXPECT_FLOAT_EQ(tg.scaleu, k.scaleu) << k.text;
        EXPECT_FLOAT_EQ(tg.scalev, 1.0f) << k.text;
        EXPECT_FLOAT_EQ(tg.speedu, k.speedu) << k.text;
        EXPECT_FLOAT_EQ(tg.rotspeed, k.rotspeed) << k.text;
    }
}

TEST_F(FxMaterialRecordsTest, TextureBlocksLoadByNameExceptIntoAMixedSource) {
    ExtConCommand_c* c = ModuleExtCon_c::FindCommand("fxparam_texture");
    ASSERT_NE(c, nullptr);
    const char* text = "{ name = \"nowhere.dds\" target = 3 }";
    FXMap_t file;
    FXMap_t mixed;
    mixed.kind = 2;
    // The mixed slot starts with a real texture, so the null checked below shows that the load
    // removed it and did not merely leave it unset.
    mixed.Set(Texture());
    for (FXMap_t* slot : {&file, &mixed}) {
        c->SetTarget(slot);
        ExtConReader_c reader(text, std::strlen(text));
        // Keeps anything the load prints out of the test output; the text itself is dropped.
        testing::internal::CaptureStdout();
        EXPECT_TRUE(c->LoadFromText(reader));
        testing::internal::GetCapturedStdout();
        c->SetTarget(nullptr);
    }
    EXPECT_EQ(file.texture, FXGetDefaultTexture()) << "a name that does not load gives the default";
    EXPECT_EQ(mixed.texture, nullptr) << "a mixed source keeps no texture";
    EXPECT_EQ(mixed.targetId, 0) << "the target record does not change the slot";

    // Saving a slot without a texture names "none".
    FXMap_t empty;
    static char buffer[1024];
    ExtConWriter_c writer(buffer, sizeof buffer);
    c->WriteTop(writer, &empty);
    // Here the record is spelled with spaces around the equals sign. Nested in a saved material
    // the same record reads name="none" without them, so a search must use the form of its own
    // writer.
    EXPECT_NE(std::string(writer.Text(), writer.Length()).find("name = \"none\""), std::string::npos)
        << std::string(writer.Text(), writer.Length());
}

TEST_F(FxMaterialRecordsTest, AValueThatDoesNotParseFailsTheLoadAndKeepsNothing) {
    // Taken before the failing loads, so the last check can tell a freed material from one that is
    // merely missing from the loaded list.
    const std::int64_t live = FXMaterialLiveCount();
    // A quoted value where a number is expected does not parse. The third text has its bad value
    // one block deeper, so the failure must travel out through the nested command to the whole
    // load.
    for (const char* text : {"fxmaterial_k_diffuse { alphacut = \"x\" }", "fxmaterial_k_diffuse { flags = \"2\" }",
                             "fxmaterial_k_diffuse { cDiffuse = { x = \"a\" } }"}) {
        std::string said;
        EXPECT_FALSE(Exec(text, &said)) << text;
        EXPECT_NE(said.find("': failed to load value"), std::string::npos) << said;
    }
    std::string said;
    Exec("fxmaterial_k_diffuse { alphacut = \"x\" }", &said);
    EXPECT_NE(said.find("ExtConRecord 'alphacut': failed to load value"), std::string::npos) << said;
    EXPECT_EQ(FXLoadedMaterialCount(), 0);
    EXPECT_EQ(FXMaterialLiveCount(), live) << "the material made for a failed load is freed";
}

TEST_F(FxMaterialRecordsTest, TheLoadedListGrowsFrom128To256) {
    // Fills the list exactly. At 128 entries the capacity must still be 128, and only the next
    // material makes it grow to 256.
    for (int i = 0; i < 128; ++i) ASSERT_TRUE(Exec("fxmaterial_k_texture { }"));
    EXPECT_EQ(FXLoadedMaterialCapacity(), 128);
    ASSERT_TRUE(Exec("fxmaterial_k_texture { }"));
    EXPECT_EQ(FXLoadedMaterialCount(), 129);
    EXPECT_EQ(FXLoadedMaterialCapacity(), 256);
    // Index 128 is the first entry past the old capacity.
    EXPECT_NE(FXLoadedMaterialAt(128), FXLoadedMaterialAt(0));
}

}  // namespace fx_material_records_test
