// Scene-effect templates through hand-written declaration scripts: defaults,
// the command conversions, the slot and tag registries, attach points, and
// loading and reloading files.
#include "engine/qvt/particles/scenefx/scene_fx_template.h"

#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_module.h"
#include "engine/qvt/kernel/data/extcon.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/scene/scene_object.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Feeds small declaration scripts through the real file module and console and then inspects the
// templates they leave behind. Each test gets its own temporary data folder, which is removed at
// the end. A script goes to disk, the file module is restarted to see it, SceneFx_LoadFile runs
// its commands, and those commands fill the template opened by the latest fx_new. Templates,
// slots, tags and the list of loaded files belong to the service and last from one load to the
// next within a test, so cases that need defaults must use fresh names.
class SceneFxTemplateTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "scenefx_tpl_XXXXXX";
        // mkdtemp replaces the six X characters in the string itself, so afterwards pattern holds
        // the real folder name.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern + "/";
        // Starts from an empty class registry, because the service adds its mesh class to it.
        SceneClassRegistry().DeleteAll();
        ConsoleResetTables();
        ModuleExtCon_c::ClearCommands();
        ASSERT_TRUE(ModuleConsole_c::Instance()->Initialize());
        // The root has to be set before the file module starts, since the module lists the folder
        // at that moment.
        FileSetDataRoot(root_.c_str());
        ASSERT_TRUE(ModuleFile_c::Instance()->Initialize());
        SceneFx_InitService();
    }
    void TearDown() override {
        // Takes things down in the reverse order of SetUp and removes the folder once the file
        // module no longer runs.
        SceneFx_ShutdownService();
        ModuleFile_c::Instance()->Shutdown();
        ModuleConsole_c::Instance()->Shutdown();
        ModuleExtCon_c::ClearCommands();
        SceneClassRegistry().DeleteAll();
        std::filesystem::remove_all(root_);
    }
    void WriteScript(const std::string& name, const std::string& text) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the file module lists the folder again.
        std::ofstream(root_ + name, std::ios::binary) << text;
        // The file module lists the data folder when it starts.
        ModuleFile_c::Instance()->Shutdown();
        // A failed ASSERT in a helper leaves the helper alone; the calling test goes on.
        ASSERT_TRUE(ModuleFile_c::Instance()->Initialize());
    }
    // Runs lines as a declaration file of their own.
    SceneFxTemplate_t* Declare(const std::string& text) {
        // Overwrites the same file on every call, while templates from earlier calls stay
        // registered.
        WriteScript("declare.txt", text);
        EXPECT_TRUE(SceneFx_LoadFile("declare.txt"));
        // This is the template of the last fx_new in the text, or null if the text has none.
        return SceneFx_CurrentTemplate();
    }
    std::string root_;
};

TEST_F(SceneFxTemplateTest, NewTemplateHasTheDefaults) {
    SceneFxTemplate_t* t = Declare("fx_new plain\n");
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->name, "plain");
    EXPECT_EQ(t->particleRecord, nullptr);
    EXPECT_EQ(t->lifetime, DBL_MAX);
    EXPECT_EQ(t->attachPoint, 9);
    EXPECT_EQ(t->slotIndex, 0);
    EXPECT_STREQ(t->slotName, "COMMON");
    EXPECT_EQ(t->blendMax, 255);
    EXPECT_EQ(t->loopFirst, -1);
    EXPECT_EQ(t->animFps, 30.0f);
    EXPECT_EQ(t->offset[3], 0.0f);
    // Sound and mesh envelopes hold 1 for the whole life; lights end after a second.
    for (const AdsrEnvelope_t* env : {&t->soundVolume, &t->animFade, &t->animScale}) {
        // Works on a copy, so that elapsed can be moved without touching the template.
        AdsrEnvelope_t e = *env;
        e.elapsed = 1e6;
        EXPECT_EQ(AdsrEnvelope_GetValue(e), 1.0);
        EXPECT_EQ(AdsrEnvelope_GetPhase(e), 3);
    }
    AdsrEnvelope_t light = t->lightBrightness;
    // Exactly one second is already past the end: the boundary belongs to the finished phase, 0.
    light.elapsed = 1.0;
    EXPECT_EQ(AdsrEnvelope_GetPhase(light), 0);
}

// The second fx_new reopens the template instead of resetting it: the delay of 2.5 survives from
// the first script, and agony goes from 1 to 4.
TEST_F(SceneFxTemplateTest, SecondNewReturnsTheSameTemplateWithItsSettings) {
    SceneFxTemplate_t* first = Declare("fx_new twice\nfx_delay 2.5\nfx_agony 1\n");
    SceneFxTemplate_t* again = Declare("fx_new twice\nfx_agony 4\n");
    EXPECT_EQ(first, again);
    EXPECT_EQ(again->delay, 2.5);
    EXPECT_EQ(again->agony, 4.0);
    EXPECT_EQ(SceneFx_FindTemplate("twice"), first);
    // Template names are case-sensitive, unlike slot and tag names.
    EXPECT_EQ(SceneFx_FindTemplate("Twice"), nullptr);
}

TEST_F(SceneFxTemplateTest, CommandsConvertTheirArguments) {
    // Longer than the name field, to show that the command cuts the name instead of refusing it.
    const std::string longName(100, 's');
    SceneFxTemplate_t* t = Declare(
        "fx_new full\n"
        "fx_sound " + longName + "\n"
        "fx_light_color 0.5 0.25 1 0.1 -0.2 0\n"
        "fx_light_range 2 1 1 1 2 1\n"
        "fx_light_daynight 3\n"
        "fx_animmesh meshes/m.cms anims/a.anm 12\n"
        "fx_offset 1 2 3\n"
        "fx_changefadelifetime 0\n"
        "fx_attachedrotate 0\n"
        "fx_loopframes 4.9 -2.9\n"
        "fx_randomframe 2 7\n"
        "fx_lifetime 5\n"
        "fx_billboard\n"
        "fx_diewithattacher 0\n"
        "fx_attach2effect other\n");
    ASSERT_NE(t, nullptr);
    // 63 characters are kept, which leaves room for the terminator in a field of 64.
    EXPECT_EQ(std::string(t->soundName), longName.substr(0, 63));
    EXPECT_EQ(t->hasLight, 1);
    EXPECT_EQ(t->lightColor[0], 0.5f);
    // The command takes three colours and three deltas; alpha stays at 1 and its delta at 0.
    EXPECT_EQ(t->lightColor[3], 1.0f);
    EXPECT_FLOAT_EQ(t->lightColorDelta[1], -0.2f);
    EXPECT_EQ(t->lightColorDelta[3], 0.0f);
    // Envelope ends are running sums and not durations: no argument on the line is above 2, so 5
    // can only come from adding them up.
    EXPECT_EQ(t->lightRange.releaseEnd, 5.0);
    EXPECT_EQ(t->lightRange.peak, 2.0f);
    // The argument 3 is stored as 1, so the field holds a flag and not the number given.
    EXPECT_EQ(t->lightDayNight, 1);
    EXPECT_STREQ(t->meshPath, "meshes/m.cms");
    EXPECT_STREQ(t->animPath, "anims/a.anm");
    EXPECT_EQ(t->animFps, 12.0f);
    EXPECT_EQ(t->offset[0], 1.0f);
    EXPECT_EQ(t->offset[2], 3.0f);
    // A new template has 0 here, so the command also sets the fourth component.
    EXPECT_EQ(t->offset[3], 1.0f);
    EXPECT_EQ(t->changeFadeLifetime, 0);
    EXPECT_EQ(t->attachedRotate, 0);
    // Fractions are cut toward zero: 4.9 gives 4 and -2.9 gives -2, where rounding down would give
    // -3.
    EXPECT_EQ(t->loopFirst, 4);
    EXPECT_EQ(t->loopLast, -2);
    EXPECT_EQ(t->randomFrameMin, 2);
    EXPECT_EQ(t->randomFrameMax, 7);
    EXPECT_EQ(t->lifetime, 5.0);
    EXPECT_EQ(t->billboard, 1);
    EXPECT_EQ(t->dieWithAttacher, 0);
    EXPECT_STREQ(t->attachEffectName, "other");
}

TEST_F(SceneFxTemplateTest, SinBlendKeepsItsRangeInsideTheByte) {
    struct Case {
        const char* args;
        std::int32_t periods, lo, hi;
    };
    // Bounds are limited to 0..255, and a range is taken when its low end does not exceed its high
    // end, so 40 40 is accepted. The number of periods is stored even if the range is refused.
    const Case cases[] = {
        {"3 300 100", 3, 0, 255},  // reversed: range untouched
        {"3 -5 300", 3, 0, 255},   // clamped at both ends
        {"2 10 20", 2, 10, 20},
        {"1 40 40", 1, 40, 40},
    };
    for (const Case& c : cases) {
        // The name is built from the first and third characters of the arguments (33, 3-, 21 and
        // 14), so each case gets a new template with the default range 0..255.
        SceneFxTemplate_t* t = Declare(std::string("fx_new blend_") + c.args[0] + c.args[2] + "\nfx_sinblend " +
                                       c.args + "\n");
        ASSERT_NE(t, nullptr) << c.args;
        EXPECT_EQ(t->sinBlendPeriods, c.periods) << c.args;
        EXPECT_EQ(t->blendMin, c.lo) << c.args;
        EXPECT_EQ(t->blendMax, c.hi) << c.args;
    }
}

TEST_F(SceneFxTemplateTest, AttachPointsCompareExactly) {
    struct Case {
        const char* line;
        std::int32_t point;
        std::uint8_t rigid;
    };
    // Names must match in case too. An unknown name leaves the default point 9, and the _rigid
    // form of the command also sets the flag.
    const Case cases[] = {
        {"fx_attachtransform head", 2, 0},
        {"fx_attachtransform Head", 9, 0},
        {"fx_attachtransform_rigid custom3", 8, 1},
        {"fx_attachtransform_rigid lpalm", 0, 1},
        {"fx_attachtransform nowhere", 9, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The counter gives every case a new template, so a point set by an earlier case cannot
        // show up in a later one.
        SceneFxTemplate_t* t = Declare("fx_new point" + std::to_string(n++) + "\n" + c.line + "\n");
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->attachPoint, c.point) << c.line;
        EXPECT_EQ(t->attachRigid, c.rigid) << c.line;
    }
    // A later unknown name leaves an earlier point in place.
    SceneFxTemplate_t* t = Declare("fx_new kept\nfx_attachtransform_rigid rshield\nfx_attachtransform Head\n");
    EXPECT_EQ(t->attachPoint, 4);
    // The failed command is the one without _rigid, yet the flag stays 1: an unknown name changes
    // neither the point nor the flag.
    EXPECT_EQ(t->attachRigid, 1);
}

TEST_F(SceneFxTemplateTest, SlotsIgnoreCaseButCommonIsRegisteredAsWritten) {
    SceneFxTemplate_t* upper = Declare("fx_new a\nfx_slot WeaponGlow\n");
    SceneFxTemplate_t* lower = Declare("fx_new b\nfx_slot weaponglow\n");
    // The name is stored in lower case, which is how both spellings reach the same slot.
    EXPECT_STREQ(upper->slotName, "weaponglow");
    EXPECT_EQ(upper->slotIndex, lower->slotIndex);
    // Indices 0 and 1 are taken by the service itself, so slots from scripts begin above them.
    EXPECT_GT(upper->slotIndex, 1);
    SceneFxTemplate_t* common = Declare("fx_new c\nfx_slot COMMON\n");
    // Naming COMMON in a script does not lead back to the default slot 0; it gets an index of its
    // own.
    EXPECT_NE(common->slotIndex, 0);
    EXPECT_NE(common->slotIndex, upper->slotIndex);
    EXPECT_EQ(SceneFx_SlotIndex("never seen", true), -1);
    // The repeated question shows that the first one did not register the name, since otherwise an
    // index would come back here.
    EXPECT_EQ(SceneFx_SlotIndex("NEVER SEEN", true), -1);
    EXPECT_EQ(SceneFx_SlotIndex("", true), 1) << "the service registers the empty name after COMMON";
}

TEST_F(SceneFxTemplateTest, TagsIgnoreCase) {
    // Asking for a tag registers it, in contrast to the slot lookup above, which answers -1.
    const std::int32_t a = SceneFx_TagIndex("Burning");
    EXPECT_EQ(SceneFx_TagIndex("BURNING"), a);
    const std::int32_t b = SceneFx_TagIndex("frozen");
    EXPECT_NE(a, b);
    SceneFxTemplate_t* t = Declare("fx_new tagged\nfx_tag FROZEN\n");
    EXPECT_EQ(t->tagIndex, b);
}

TEST_F(SceneFxTemplateTest, CommandsWithoutCurrentTemplateAreIgnored) {
    // The delay comes before any fx_new and must be dropped, not kept for the template that
    // follows.
    WriteScript("orphan.txt", "fx_delay 3\nfx_new after\n");
    ASSERT_TRUE(SceneFx_LoadFile("orphan.txt"));
    SceneFxTemplate_t* t = SceneFx_FindTemplate("after");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->delay, 0.0);
    // A new file starts without a current template.
    WriteScript("orphan2.txt", "fx_agony 7\n");
    ASSERT_TRUE(SceneFx_LoadFile("orphan2.txt"));
    EXPECT_EQ(SceneFx_CurrentTemplate(), nullptr);
    // The template of the previous file must not receive the command either.
    EXPECT_EQ(t->agony, 0.0);
}

TEST_F(SceneFxTemplateTest, ReloadRunsTheFilesAgainInOrderWithoutListingThemTwice) {
    WriteScript("one.txt", "fx_new shared\nfx_delay 1\n");
    WriteScript("two.txt", "fx_new shared\nfx_agony 2\n");
    ASSERT_TRUE(SceneFx_LoadFile("one.txt"));
    ASSERT_TRUE(SceneFx_LoadFile("two.txt"));
    ASSERT_EQ(SceneFx_LoadedFileCount(), 2);
    // Rewritten files: the later file's delay must win if they run in order.
    WriteScript("one.txt", "fx_new shared\nfx_delay 1\nfx_lifetime 4\n");
    // The delay of 9 wins only if two.txt runs after one.txt, and the missing fx_agony shows
    // whether old settings survive.
    WriteScript("two.txt", "fx_new shared\nfx_delay 9\n");
    SceneFxTemplate_t* stale = Declare("fx_new gone\n");
    ASSERT_NE(stale, nullptr);
    ASSERT_EQ(SceneFx_LoadedFileCount(), 3);
    WriteScript("declare.txt", "fx_new gone\n");
    // Templates are deleted and made again here, so pointers obtained earlier, such as stale, must
    // not be used afterwards.
    SceneFx_ReloadAll();
    // Running the files again must not add them to the list again, or it would grow with each
    // reload.
    EXPECT_EQ(SceneFx_LoadedFileCount(), 3);
    EXPECT_STREQ(SceneFx_LoadedFile(0), "one.txt");
    EXPECT_STREQ(SceneFx_LoadedFile(1), "two.txt");
    EXPECT_STREQ(SceneFx_LoadedFile(2), "declare.txt");
    SceneFxTemplate_t* t = SceneFx_FindTemplate("shared");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->delay, 9.0);
    EXPECT_EQ(t->lifetime, 4.0);
    EXPECT_EQ(t->agony, 0.0) << "the template was deleted and made again";
    // Recording is back on after the reload.
    WriteScript("four.txt", "fx_new four\n");
    ASSERT_TRUE(SceneFx_LoadFile("four.txt"));
    EXPECT_EQ(SceneFx_LoadedFileCount(), 4);
}

TEST_F(SceneFxTemplateTest, ServiceMakesTheEffectMeshClassOnce) {
    SceneObjectClass_c* cls = SceneFx_MeshClass();
    ASSERT_NE(cls, nullptr);
    EXPECT_STREQ(cls->GetName(), "sfxmesh");
    EXPECT_NE(cls->GetFlags() & 0x1000u, 0u);
    EXPECT_EQ(cls->GetFlags() & 0x4u, 0u);
    SceneFx_ShutdownService();
    SceneFx_InitService();
    // The class outlives the service: a restart finds the registered one again and does not make a
    // second.
    EXPECT_EQ(SceneFx_MeshClass(), cls);
    EXPECT_EQ(SceneFx_FindTemplate("anything"), nullptr);
}

}  // namespace
