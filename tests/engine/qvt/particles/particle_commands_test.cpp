// Declaration scripts: the sample script through "exec", the field commands'
// conversions, declaring twice, texture failures and what is registered.
#include "engine/qvt/particles/particle_commands.h"

#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/particles/particle_file.h"
#include "engine/qvt/particles/particle_modifiers.h"
#include "engine/qvt/particles/particle_module.h"
#include "tests/engine/qvt/scene/mesh_files_fixture.h"

#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Runs particle script lines through the console and checks what they leave in the declarations.
// particle_effect_declare makes a declaration, particle_effect makes one current, and the field
// and modifier lines after it write to the current one. The fixture copies the sample script under
// the test's data root and starts the particles module, whose start enters the commands. The event
// listeners are plain functions without a context, so they report through namespace-scope
// variables that each user has to clear first.
std::vector<std::string> pctDeclared;
void PctOnDeclared(const char* name) { pctDeclared.emplace_back(name); }

class ParticleCommandsTest : public scene_test::MeshFilesTest {
protected:
    void SetUp() override {
        MeshFilesTest::SetUp();
        // The repository: from CTest's environment, else from this file's path.
        const char* env = std::getenv("ULM_SOURCE_DIR");
        // Without the variable the root is found from this source file: five parent_path calls
        // drop the file name, then particles, qvt, engine and tests. Moving the file to another
        // depth means changing the count.
        std::filesystem::path source = env != nullptr ? std::filesystem::path(env) : std::filesystem::path(__FILE__);
        if (env == nullptr)
            for (int up = 0; up < 5; ++up) source = source.parent_path();
        // root_ is joined by plain concatenation, so it has to end with a separator.
        std::filesystem::create_directories(root_ + "particles");
        std::filesystem::copy_file(source / "data/sample/data/particles/sample_smoke.txt",
                                   root_ + "particles/sample_smoke.txt");
        Start();
        savedPicmip_ = g_r_picmip;
        // The setting is a global, so the old value is kept and put back in TearDown.
        g_r_picmip = 1;
        ASSERT_TRUE(ModuleParticles_c::Instance()->Initialize());
        pctDeclared.clear();
        // The listener is added after the module starts and again for each test, because the
        // module's stop empties the event lists.
        ParticleEffectDeclaredEvent().Add(&PctOnDeclared);
        ParticleDeclaration_SetCurrent(nullptr);
    }
    // Undoes SetUp in reverse: the selection first, then the module, the global and last the base
    // fixture.
    void TearDown() override {
        ParticleDeclaration_SetCurrent(nullptr);
        ModuleParticles_c::Instance()->Shutdown();
        g_r_picmip = savedPicmip_;
        MeshFilesTest::TearDown();
    }
    std::int32_t savedPicmip_ = 0;
};

TEST_F(ParticleCommandsTest, TheSampleScriptDeclaresItsEffect) {
    // The path is relative to the data root that SetUp filled. The expected fields below mirror
    // the repository's sample script, so the two must change together.
    ASSERT_TRUE(ConsoleParseAndExec("exec particles/sample_smoke.txt"));
    Effect_t* d = ParticleDeclaration_Find("sample_smoke");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(ParticleDeclaration_Current(), d);
    EXPECT_EQ(d->type, 1);
    EXPECT_EQ(d->blend[1], 5);
    EXPECT_EQ(d->emissionRate, 2.5f);
    EXPECT_EQ(d->emissionLimit, 64);
    EXPECT_EQ(d->lifetime, 2) << "2.9 truncates";
    EXPECT_EQ(d->delayTime, -1) << "-1.5 truncates toward zero";
    EXPECT_EQ(d->restartTime, 30);
    EXPECT_EQ(d->restartRandTime, 30);
    EXPECT_FALSE(d->scaling) << "0.5 truncates to 0";
    EXPECT_EQ(d->framesDim, 2);
    EXPECT_EQ(d->randomAlphaMax, 0.75f);
    EXPECT_EQ(d->spawnModifierCount, 2);
    EXPECT_EQ(d->updateModifierCount, 3);
    EXPECT_EQ(d->updateModifiers[2].typeId, 45);
    EXPECT_EQ(pctDeclared, std::vector<std::string>{"sample_smoke"});

    // Declaring again leaves the first declaration and fires nothing.
    d->emissionRate = 7.0f;
    // 7 differs from the script's 2.5, so a second declare that rebuilt or reset the record would
    // show in the rate.
    ASSERT_TRUE(ConsoleParseAndExec("particle_effect_declare \"sample_smoke\""));
    EXPECT_EQ(ParticleDeclaration_Find("sample_smoke"), d);
    EXPECT_EQ(d->emissionRate, 7.0f);
    EXPECT_EQ(pctDeclared.size(), 1u);
}

TEST_F(ParticleCommandsTest, DeclaringKeepsTheCurrentAndTheZeroFields) {
    ASSERT_TRUE(ConsoleParseAndExec("particle_effect_declare \"first\""));
    ASSERT_TRUE(ConsoleParseAndExec("particle_effect \"first\""));
    Effect_t* first = ParticleDeclaration_Current();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(ConsoleParseAndExec("particle_effect_declare \"second\""));
    EXPECT_EQ(ParticleDeclaration_Current(), first) << "declare does not select";
    // The second effect was declared last, yet this line still writes to the first, which is the
    // selected one.
    ASSERT_TRUE(ConsoleParseAndExec("particle_emissionrate 4"));
    EXPECT_EQ(first->emissionRate, 4.0f);
    const Effect_t* second = ParticleDeclaration_Find("second");
    ASSERT_NE(second, nullptr);
    // A new declaration is mostly zero, but layer, emission limit, render boost and scaling start
    // at values other than zero.
    EXPECT_EQ(second->framesDim, 0);
    EXPECT_EQ(second->type, 0);
    EXPECT_EQ(second->emissionRate, 0.0f);
    EXPECT_EQ(second->layer, 1u);
    EXPECT_EQ(second->emissionLimit, 4096);
    EXPECT_EQ(second->renderBoost, 1.0f);
    EXPECT_TRUE(second->scaling);

    // An undeclared name leaves nothing current: later lines change nothing.
    ASSERT_TRUE(ConsoleParseAndExec("particle_effect \"nobody\""));
    EXPECT_EQ(ParticleDeclaration_Current(), nullptr);
    // With nothing current the lines are still accepted by the console and their effect is
    // dropped. The first effect keeping its rate of 4 and its empty spawn list shows that the
    // earlier selection is not used as a fallback.
    ASSERT_TRUE(ConsoleParseAndExec("particle_emissionrate 9"));
    ASSERT_TRUE(ConsoleParseAndExec("particle_spawn_resetposition"));
    EXPECT_EQ(first->emissionRate, 4.0f);
    EXPECT_EQ(first->spawnModifierCount, 0);

    // Names are cut to 63 characters when stored and when looked up alike.
    const std::string long_name(70, 'x');
    // Because both sides are cut, the full 70 characters find the record stored under 63. It also
    // means that names with the same first 63 characters count as the same effect.
    ASSERT_TRUE(ConsoleParseAndExec(("particle_effect_declare \"" + long_name + "\"").c_str()));
    ASSERT_TRUE(ConsoleParseAndExec(("particle_effect \"" + long_name + "\"").c_str()));
    ASSERT_NE(ParticleDeclaration_Current(), nullptr);
    EXPECT_EQ(std::string(ParticleDeclaration_Current()->name), std::string(63, 'x'));
}

TEST_F(ParticleCommandsTest, MixedCaseCommandsAreUnknown) {
    ASSERT_TRUE(ConsoleParseAndExec("particle_effect_declare \"puff\""));
    ASSERT_TRUE(ConsoleParseAndExec("particle_effect \"puff\""));
    Effect_t* d = ParticleDeclaration_Current();
    // An unknown command is reported only as printed text here, so the output is captured. Each
    // capture has to be ended by GetCapturedStdout before another one starts.
    testing::internal::CaptureStdout();
    ConsoleParseAndExec("particle_spawn_BoxPosition 0 0 0 1 1 1");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ConsoleExec: unknown command [particle_spawn_BoxPosition]"), std::string::npos) << out;
    EXPECT_EQ(d->spawnModifierCount, 0);
    // The same line in lower case is known: names are matched by exact case, and the capitals
    // alone made the first one fail.
    ASSERT_TRUE(ConsoleParseAndExec("particle_spawn_boxposition 0 0 0 1 1 1"));
    EXPECT_EQ(d->spawnModifierCount, 1);
    EXPECT_EQ(d->spawnModifiers[0].typeId, 1);
    ASSERT_TRUE(ConsoleParseAndExec("particle_effect_rotation 0.5 1 2 300"));
    // The rotation array mixes two kinds of content: element 0 holds the bit pattern of a float,
    // element 3 a plain whole number. Reading either one the other way gives nonsense.
    EXPECT_EQ(std::bit_cast<float>(d->rotation[0]), 0.5f);
    EXPECT_EQ(d->rotation[3], 300);
}

TEST_F(ParticleCommandsTest, OnlyTheSecondFailingTextureIsPrinted) {
    // The flag lives outside the module and any earlier failure may have set it. It has to start
    // false here, since the first failure is silent and only the one after it prints.
    ParticleTextureWarned() = false;
    ASSERT_TRUE(ConsoleParseAndExec("particle_effect_declare \"puff\""));
    ASSERT_TRUE(ConsoleParseAndExec("particle_effect \"puff\""));
    testing::internal::CaptureStdout();
    ConsoleParseAndExec("particle_texture \"missing.dds\"");
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("Can't load"), std::string::npos);
    testing::internal::CaptureStdout();
    ConsoleParseAndExec("particle_texture \"gone.dds\"");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[ ConCmd_Particle_texture_c::Execute ] Can't load particle texture \"gone.dds\" [puff]\n"),
              std::string::npos)
        << out;
    // A failed load leaves the declaration without a texture; it does not stop the script from
    // going on.
    EXPECT_EQ(ParticleDeclaration_Current()->texture, nullptr);
}

std::vector<std::string> pctSelected;
void PctOnSelect(const char* name) { pctSelected.emplace_back(name); }
int pctBounds = 0;
// Arguments count from 0 after the command name, so index 5 of "0 0 0 1 1 7" is the 7. Adding
// rather than assigning makes a second call visible.
void PctOnBounds(const ConsoleArgs_c* args) { pctBounds += args->GetInt(5); }

// The order of registration: the 35 declaration commands in their table's
// order, the 51 kinds (static) in theirs, then the two tool commands.
const char* const kPctDeclarationOrder[] = {
    "particle_effect_declare", "particle_effect", "particle_effect_mesh", "particle_effect_scaling",
    "particle_effect_rotation", "particle_effect_mesh_animation", "particle_texture", "particle_type",
    "particle_layer", "particle_blend", "particle_emissionrate", "particle_emissionlimit", "particle_lifetime",
    "particle_restarttime", "particle_restartrandtime", "particle_perlin_scale", "particle_perlin_speed",
    "particle_tool_bounds", "particle_tool_mesh", "particle_tool_animation", "particle_lightning_segments",
    "particle_lightning_width", "particle_lightning_scale", "particle_lightning_step", "particle_lightning_min_step",
    "particle_lightning_max_step", "particle_axis_type", "particle_render_pos_jitter", "particle_render_boost",
    "particle_frames_dim", "particle_spawn_density", "particle_emission_radius", "particle_animation_start_frame",
    "particle_letter_spacing", "particle_random_alpha"};
// Spellings such as CylindrycalPosition and Acseleration must stay: lower-cased, they are the ends
// of the command names that scripts use.
const char* const kPctKindOrder[] = {
    "ResetPosition", "ResetVelocity", "ResetRotation", "PerlinAlpha", "BoxPosition", "SphericalPosition",
    "CylindrycalPosition", "RandomSize", "RandomSizeAxis", "BoxVelocity", "StarVelocity", "RandomRotation",
    "BoxColor", "RandomTime", "DelayTime", "MeshEmission", "MeshPosition", "RandomSpin", "MeshAttachEmission",
    "MeshAttachDirectionEmission", "TextureStartFrame", "Chain", "SinWave", "CorkScrew", "SpeedLimit", "SizeSpeed",
    "SizeSpeedXY", "Acseleration", "RotationSpeed", "ColorSpeed", "PerlinAlphaNoise", "RandomSpawn", "GroundSpawn",
    "GroundKill", "Everywhere", "Decaling", "Slowing", "Interpolation", "TimeKill", "Jittering",
    "PerlinVelocityNoise", "TextureAnimation", "TextureNextFrame", "AttachedSpawn", "ExitNode", "RandomAlpha",
    "Bounce", "SpawnOnCollision", "SpawnCopyOnCollision", "SpawnBounceOnCollision", "KillOnCollision"};

struct PctRegistered {
    std::string name;
    bool isStatic;
};

TEST_F(ParticleCommandsTest, RegistrationAndToolEvents) {
    std::vector<PctRegistered> order;
    // The callback captures nothing; the list reaches it through the context pointer. Commands
    // that are not static are made for this call and belong to the receiver, while static ones are
    // shared and must not be deleted.
    ParticlesRegisterCommandsTo(
        [](ConsoleCommand_c* c, bool isStatic, void* context) {
            // The name is copied into a std::string before the command is deleted, so it stays
            // valid for the comparison below.
            static_cast<std::vector<PctRegistered>*>(context)->push_back({c->GetName(), isStatic});
            if (!isStatic) delete c;  // ours: the console never saw it
        },
        &order);
    std::vector<PctRegistered> want;
    for (const char* name : kPctDeclarationOrder) want.push_back({name, false});
    for (const char* kind : kPctKindOrder) {
        std::string lower = kind;
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values other than EOF.
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        want.push_back({lower, true});
    }
    want.push_back({"particle_tool_cmd_0", false});
    want.push_back({"particle_tool_cmd_1", false});
    // 35 + 51 + 2 makes 88 entries. This has to be an ASSERT, since the loop indexes both lists
    // with the same i.
    ASSERT_EQ(order.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        // For a static kind the end of the name is compared together with its underscore: for
        // boxposition, the last 12 characters against "_boxposition". The size check before it
        // keeps the unsigned subtraction from wrapping.
        const std::string& got = order[i].name;
        if (want[i].isStatic) {
            // A kind is "particle_<spawn|exec|...>_<its name>", lower-cased.
            EXPECT_TRUE(got.rfind("particle_", 0) == 0 && got.size() > want[i].name.size() &&
                        got.compare(got.size() - want[i].name.size() - 1, std::string::npos, "_" + want[i].name) == 0)
                << i << ": " << got << " is not the kind " << want[i].name;
        } else {
            EXPECT_EQ(got, want[i].name) << i;
        }
        EXPECT_EQ(order[i].isStatic, want[i].isStatic) << got;
        // The module's start entered the same command under that name.
        const ConsoleCommand_c* entered = ConsoleFindCommand(got.c_str());
        // Stopping here on null protects the IsStatic call that follows.
        ASSERT_NE(entered, nullptr) << got;
        EXPECT_EQ(entered->IsStatic(), want[i].isStatic) << got;
    }

    pctSelected.clear();
    pctBounds = 0;
    ParticleToolSelectEvent().Add(&PctOnSelect);
    ParticleToolBoundsEvent().Add(&PctOnBounds);
    // The prefix is put before the name as it stands, with no separator: "fx.ptc" and "spark" give
    // "fx.ptcspark". It lasts until replaced, so it is cleared right after the command.
    ParticleSetNamePrefix("fx.ptc");
    ASSERT_TRUE(ConsoleParseAndExec("particle_tool_cmd_0 \"spark\""));
    ParticleSetNamePrefix(nullptr);
    ASSERT_TRUE(ConsoleParseAndExec("particle_tool_bounds 0 0 0 1 1 7"));
    EXPECT_EQ(pctSelected, std::vector<std::string>{"fx.ptcspark"});
    EXPECT_EQ(pctBounds, 7);
    // The module's stop empties the lists.
    ModuleParticles_c::Instance()->Shutdown();
    EXPECT_TRUE(ParticleToolSelectEvent().empty());
    EXPECT_TRUE(ParticleEffectDeclaredEvent().empty());
    // Started again so that TearDown stops a running module, as it does after the other tests.
    ASSERT_TRUE(ModuleParticles_c::Instance()->Initialize());
}

}  // namespace
