/*
 * Tests how configuration variables are bound to console cells, filled from ini scripts and
 * written back as scripts. A declaration ties a program variable to a named cell and gives it a
 * default; a load runs the file's lines against the cells and copies the results to the variables.
 * Cells are shared by name between containers, so declaring or loading in one can change what
 * another would read. The last two tests run the settings module itself, first started directly
 * over a prepared data folder and then through the module registry.
 */
#include "engine/qvt/kernel/data/config.h"
#include "engine/qvt/kernel/data/config_module.h"

#include "console_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One variable of every kind.
struct Settings {
    float gamma = 0;
    std::int32_t picmip = 0;
    bool vsync = false;
    char path[16] = {};
    zv::FixedString<260> shots;

    // The ASSERT macros return from this function only, so a failed declaration ends Declare but
    // lets the calling test go on. The names mix upper and lower case on purpose, since scripts
    // refer to r_gamma in lower case.
    void Declare(Config_c& config) {
        ASSERT_TRUE(config.AddFloat("R_Gamma", &gamma, 1.0f));
        ASSERT_TRUE(config.AddInteger("r_picmip", &picmip, 0));
        ASSERT_TRUE(config.AddBoolean("r_vsync", &vsync, false));
        ASSERT_TRUE(config.AddString("r_path", path, sizeof path, "auto"));
        ASSERT_TRUE(config.AddPath("shots", &shots, u"shots\\day"));
    }
};

using ConfigTest = ConsoleFilesTest;

TEST_F(ConfigTest, LinesSetVariablesOfEveryKind) {
    // Every value needs a conversion: 0.5 is not zero and so turns the boolean on, 1.9 loses its
    // fraction and gives 1, and the text is longer than the 16 bytes of path, which leaves room
    // for 15 characters and the terminator.
    Write("a.ini",
          "setf ~r_gamma 2\r\n"
          "setf ~r_vsync 0.5\r\n"
          "setf ~r_picmip 1.9\r\n"
          "sets ~r_path \"a text far too long\"\r\n"
          "setp ~shots \"Pics\\Night\"\r\n"
          "setf ~unknown 1\r\n");
    Write("b.ini", "setf ~r_picmip -1.9\r\nsetf ~r_vsync 0\r\n");
    StartFiles();
    Config_c config;
    Settings s;
    s.Declare(config);
    EXPECT_EQ(s.gamma, 1.0f);
    EXPECT_STREQ(s.path, "auto");

    // A line that names an undeclared variable is reported, but the load as a whole still
    // succeeds.
    std::string out = Printed([&] { EXPECT_TRUE(config.Load("a.ini")); });
    EXPECT_NE(out.find("SetF ~[unknown] [1.000000], variable not found"), std::string::npos);
    EXPECT_EQ(s.gamma, 2.0f);
    EXPECT_TRUE(s.vsync);
    EXPECT_EQ(s.picmip, 1);
    EXPECT_STREQ(s.path, "a text far too ") << "cut to the buffer";
    EXPECT_EQ(std::u16string(s.shots.c_str()), u"pics\\night");

    EXPECT_TRUE(config.Load("b.ini"));
    // The fraction is dropped toward zero, so -1.9 gives -1 and not -2.
    EXPECT_EQ(s.picmip, -1);
    EXPECT_FALSE(s.vsync);
    EXPECT_EQ(s.gamma, 2.0f) << "a value the file does not mention stays";

    s.gamma = 7.0f;
    // A load that cannot open its file must leave the variables as they are, so 7 has to survive.
    EXPECT_FALSE(config.Load("missing.ini"));
    EXPECT_EQ(s.gamma, 7.0f);
}

TEST_F(ConfigTest, SaveWritesConsoleLinesAndLoadRestoresThem) {
    Config_c config;
    Settings s;
    s.Declare(config);
    s.gamma = 1.25f;
    s.picmip = -3;
    s.vsync = true;
    std::strcpy(s.path, "say \"hi\"");
    s.shots.assign(u"shots\\evening");
    ASSERT_TRUE(config.Save((root_ + "saved.ini").c_str()));
    // The whole file is compared byte for byte, which pins the declaration order, the lower-case
    // names, the six decimals of a float, the bare integer and the CR LF line ends.
    EXPECT_EQ(ReadFile(root_ + "saved.ini"),
              "setf ~r_gamma 1.250000\r\n"
              "setf ~r_picmip -3\r\n"
              "setf ~r_vsync 1\r\n"
              "sets ~r_path \"say \"hi\"\"\r\n"
              "setp ~shots \"shots\\evening\"\r\n");

    StartFiles();
    Settings t;
    Config_c other;
    t.Declare(other);  // resets the shared cells to the defaults
    EXPECT_EQ(s.gamma, 1.25f) << "declaring does not touch the other binding's variable";
    ASSERT_TRUE(other.Load("saved.ini"));
    EXPECT_EQ(t.gamma, 1.25f);
    EXPECT_EQ(t.picmip, -3);
    EXPECT_TRUE(t.vsync);
    EXPECT_STREQ(t.path, "say ") << "an unescaped quote ends the text";
    EXPECT_EQ(std::u16string(t.shots.c_str()), u"shots\\evening");

    EXPECT_FALSE(config.Save((root_ + "no/such/folder/x.ini").c_str()));
}

TEST_F(ConfigTest, ContainersShareCells) {
    Config_c first, second;
    float a = 0, b = 0;
    ASSERT_TRUE(first.AddFloat("shared", &a, 1.0f));
    EXPECT_EQ(ConsoleFindVariable("shared")->GetFloat(), 1.0f);
    // The second declaration reuses the cell and overwrites its value with its own default, so the
    // cell goes from 1 to 2 while a stays bound to it.
    ASSERT_TRUE(second.AddFloat("SHARED", &b, 2.0f));
    EXPECT_EQ(ConsoleFindVariable("shared")->GetFloat(), 2.0f);
    // The cell now holds 5. A load that only copied cells to variables would put 5 into a, so the
    // value 1 below proves that the variable was stored first.
    ConsoleParseAndExec("setf ~shared 5");
    Write("none.ini", "");
    StartFiles();
    ASSERT_TRUE(first.Load("none.ini"));  // stores a = 1 first, then reads it back
    EXPECT_EQ(a, 1.0f);

    char text[8];
    std::string out = Printed([&] { EXPECT_FALSE(second.AddString("shared", text, sizeof text, "x")); });
    EXPECT_NE(out.find("declared with another kind"), std::string::npos);

    first.Clear();
    EXPECT_NE(ConsoleFindVariable("shared"), nullptr) << "cells outlive the bindings";
}

TEST_F(ConfigTest, ModuleDeclaresItsVariablesAndReadsTheSampleDefaults) {
    // The repository: from CTest's environment, else from this file's path.
    const char* env = std::getenv("ULM_SOURCE_DIR");
    std::filesystem::path source = env != nullptr ? std::filesystem::path(env) : std::filesystem::path(__FILE__);
    // Five steps strip config_test.cpp, kernel, qvt, engine and tests from the path, which leaves
    // the repository root. Moving this file to another depth means changing the count.
    if (env == nullptr)
        for (int up = 0; up < 5; ++up) source = source.parent_path();
    std::string sample = ReadFile((source / "data/sample/data/default.ini").string());
    ASSERT_FALSE(sample.empty());
    // The two added lines come last, so they run after anything the sample sets for the same
    // variables.
    Write("default.ini", sample + "setf ~r_gamma 1.5\r\nsets ~r_path \"gl\"\r\n");
    StartFiles();
    ModuleQvtConfig_c* module = ModuleQvtConfig_c::Instance();
    ASSERT_TRUE(module->Initialize());
    EXPECT_EQ(g_r_gamma, 1.5f);
    EXPECT_STREQ(g_r_path, "gl");
    EXPECT_EQ(g_cl_sleep, -1);
    EXPECT_EQ(g_cl_volume_music, 0.9f);
    EXPECT_TRUE(g_r_particle_usebilinear);
    EXPECT_FALSE(g_r_shadowmap_landscape);
    EXPECT_EQ(g_r_fsaa_h_sample, 2.0f);
    EXPECT_EQ(g_r_filter, 1);
    EXPECT_NE(ConsoleFindVariable("r_useadapter"), nullptr);

    // Every line the module would save is one the sample file could hold.
    ASSERT_TRUE(module->Save((root_ + "out.ini").c_str()));
    const std::string saved = ReadFile(root_ + "out.ini");
    // Searching backward from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(saved.rfind("setf ~cl_swsound 1\r\n", 0), 0u) << "declaration order";
    EXPECT_NE(saved.find("setf ~r_gamma 1.500000\r\n"), std::string::npos);
    EXPECT_NE(saved.find("sets ~r_path \"gl\"\r\n"), std::string::npos);
    module->Shutdown();
}

}  // namespace

namespace {

// Registering the settings module pulls in the file registry, the console and
// the record sets, and starts them first.
TEST(QvtConfigModule, StartsAfterItsDependenciesThroughTheRegistry) {
    std::string pattern = testing::TempDir() + "config_module_XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs the string's own writable
    // storage, and pattern then holds the real folder name.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before any module reads it.
    std::ofstream(pattern + "/default.ini", std::ios::binary) << "setf ~r_fog 0.25\r\nsets ~r_path \"ogl\"\r\n";
    FileSetDataRoot(pattern.c_str());
    ConsoleResetTables();

    Module_c::RegisterModule(ModuleQvtConfig_c::Instance());
    ASSERT_TRUE(Module_c::InitializeAllModules());
    EXPECT_TRUE(ModuleConsole_c::Instance()->IsInitialized());
    EXPECT_TRUE(ModuleExtCon_c::Instance()->IsInitialized());
    EXPECT_TRUE(ModuleFile_c::Instance()->IsInitialized());
    EXPECT_LT(ModuleConsole_c::Instance()->GetOrder(), ModuleQvtConfig_c::Instance()->GetOrder());
    EXPECT_EQ(g_r_fog, 0.25f);
    EXPECT_STREQ(g_r_path, "ogl");
    EXPECT_NE(ConsoleFindCommand("exec"), nullptr);

    Module_c::ShutdownAllModules();
    // Shutting down must empty the console tables too, or commands and cells would leak into tests
    // that run later in the same process.
    EXPECT_EQ(ConsoleFindCommand("exec"), nullptr);
    EXPECT_EQ(ConsoleFindVariable("r_fog"), nullptr);
    std::error_code ec;
    std::filesystem::remove_all(pattern, ec);
}

}  // namespace
