/*
 * Checks how a line of data/app.ini becomes the personal folder, first on plain strings and then
 * on disk. The parsing and expansion tests use fixed text and a made-up PathEnvironment, so their
 * results do not depend on the machine. The PersonalFolder tests move the process into a temporary
 * folder with HOME below it, then compare both the paths returned and the folders made. Working
 * directory and environment belong to the whole process, so they have to be set before
 * initPersonalPath runs.
 */
#include "game/app/personal_path.h"

#include "game/core/app_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <stdlib.h>
#include <unistd.h>

namespace {

// SELF and the LOOP pair hold macro names in their values, to show that inserted text is not
// expanded again: %LOOP1% gives %LOOP2% and stops there.
const std::map<std::string, std::string>& Variables() {
    static const std::map<std::string, std::string> vars = {
        {"GAME", "Ulm"}, {"SELF", "a%SELF%b"}, {"EMPTY", ""}, {"LOOP1", "%LOOP2%"}, {"LOOP2", "%LOOP1%"},
    };
    return vars;
}

// A variable set to nothing still counts as found: %EMPTY% vanishes from the path, while the
// unknown %NOPE% stays as written.
bool LookUp(const std::string& name, std::string* value) {
    const auto it = Variables().find(name);
    if (it == Variables().end()) return false;
    *value = it->second;
    return true;
}

qx::PathEnvironment TestEnvironment() {
    qx::PathEnvironment env;
    env.documents = "/home/ann/Documents";
    env.user = "ann";
    env.currentDirectory = "\\games\\ulm\\";
    env.lookUp = &LookUp;
    return env;
}

TEST(PersonalPath, LinesThatNameIt) {
    const struct {
        const char* line;
        const char* value;
    } cases[] = {
        {"sets ~personal_path \"x\"", "\"x\""},
        {"sets \t ~personal_path \t saves", "saves"},
        {"set ~personal_path x", ""},
        {" sets ~personal_path x", ""},
        {"#sets ~personal_path x", ""},
        {"sets ~personal_pathx y", ""},
        {"sets ~personal_path ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(qx::parsePersonalPathLine(c.line), c.value) << c.line;

    EXPECT_EQ(qx::findPersonalPath("sets ~language \"eng\"\r\n\r\nsets ~personal_path a\r\nsets ~personal_path b\n"),
              "a");
    EXPECT_EQ(qx::findPersonalPath("sets ~language \"eng\"\nsets ~personal_path last"), "")
        << "the very last line without a line break is not read";
}

TEST(PersonalPath, Expansion) {
    // In "%%GAME%" the first % stays as text and the second opens the name, which gives %Ulm.
    // "C:\games" is kept as an absolute path, but "C:games" loses its drive and goes below the
    // current directory.
    const struct {
        const char* value;
        const char* expanded;
    } cases[] = {
        {"\"%PERSONAL%\\My Games\\X\"", "\\home\\ann\\Documents\\My Games\\X\\"},
        {"%PERSONAL%/%USER%//saves", "\\home\\ann\\Documents\\ann\\saves\\"},
        {"saves/./a/../b", "\\games\\ulm\\saves\\.\\a\\..\\b\\"},
        {"\\abs\\%GAME%", "\\abs\\Ulm\\"},
        {"%%GAME%", "\\games\\ulm\\%Ulm\\"},
        {"%GAME", "\\games\\ulm\\%GAME\\"},
        {"%NOPE%\\%GAME%", "\\games\\ulm\\%NOPE%\\Ulm\\"},
        {"%SELF%", "\\games\\ulm\\a%SELF%b\\"},
        {"%LOOP1%", "\\games\\ulm\\%LOOP2%\\"},
        {"x%EMPTY%y", "\\games\\ulm\\xy\\"},
        {"%GA-ME%", "\\games\\ulm\\%GA-ME%\\"},
        {"C:\\games", "C:\\games\\"},
        {"C:games", "\\games\\ulm\\games\\"},
        {"\\\\server\\share", "\\server\\share\\"},  // runs of "\" collapse first
    };
    const qx::PathEnvironment env = TestEnvironment();
    for (const auto& c : cases) EXPECT_EQ(qx::expandPersonalPath(c.value, env), c.expanded) << c.value;

    // A documents folder that names the macro itself is inserted once.
    qx::PathEnvironment odd = env;
    odd.documents = "\\d\\%PERSONAL%";
    EXPECT_EQ(qx::expandPersonalPath("%PERSONAL%", odd), "\\d\\%PERSONAL%\\");
    // Long values stay within the working buffer and still end in a
    // backslash (1022: exactly full; 1023 and 1500: cut inside a name).
    for (const std::size_t length : {1500u, 1022u, 1023u}) {
        // For 1022 the folder has 1023 characters with its backslash. The leading backslash and
        // two such folders make 1 + 2 * 1023 = 2047, exactly the limit, so the third copy finds no
        // room.
        odd.documents = std::string(length, 'd') + "\\";
        const std::string expanded = qx::expandPersonalPath("\\%PERSONAL%%PERSONAL%%PERSONAL%", odd);
        EXPECT_LE(expanded.size(), 2047u) << length;
        ASSERT_FALSE(expanded.empty());
        EXPECT_EQ(expanded.back(), '\\') << length;
    }
}

class PersonalFolder : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "personal_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        old_ = cwd;
        ASSERT_EQ(chdir(root_.c_str()), 0);
        std::filesystem::create_directories(root_ + "/data");
        ::setenv("HOME", (root_ + "/home").c_str(), 1);
        ::unsetenv("XDG_DOCUMENTS_DIR");
        ::unsetenv("XDG_CONFIG_HOME");
        backslashed_ = root_;
        for (char& c : backslashed_)
            if (c == '/') c = '\\';
        backslashed_ += '\\';
    }
    void TearDown() override {
        // The process has to be back in its old directory before the temporary one goes. If that
        // fails, the assertion returns here and the folder is left in place.
        ASSERT_EQ(chdir(old_.c_str()), 0);
        std::filesystem::remove_all(root_);
    }
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // initPersonalPath reads it. Each call replaces the former text.
    void WriteAppIni(const std::string& text) { std::ofstream(root_ + "/data/app.ini", std::ios::binary) << text; }

    std::string root_, old_, backslashed_;
};

TEST_F(PersonalFolder, FromAppIniOrTheCurrentDirectory) {
    qx::initPersonalPath();
    EXPECT_EQ(std::string(personal_folder()), backslashed_) << "no app.ini";
    WriteAppIni("");
    qx::initPersonalPath();
    EXPECT_EQ(std::string(personal_folder()), backslashed_) << "empty app.ini";

    WriteAppIni("sets ~personal_path \"%PERSONAL%\\My Games\\X\"\r\n");
    qx::initPersonalPath();
    EXPECT_EQ(std::string(personal_folder()), backslashed_ + "home\\Documents\\My Games\\X\\");
    EXPECT_TRUE(std::filesystem::is_directory(root_ + "/home/Documents/My Games/X"));

    WriteAppIni("sets ~personal_path saves/./a/../b\n");
    qx::initPersonalPath();
    EXPECT_EQ(std::string(personal_folder()), backslashed_ + "saves\\.\\a\\..\\b\\");
    EXPECT_TRUE(std::filesystem::is_directory(root_ + "/saves/b"));
    // The stored path keeps its dots, but on disk "a" and the ".." after it cancel out, so no
    // folder a is made.
    EXPECT_FALSE(std::filesystem::exists(root_ + "/saves/a"));

    // The 300 letters alone exceed 259, so the cut happens however short the temporary folder's
    // name is.
    WriteAppIni("sets ~personal_path " + std::string(300, 'p') + "\n");
    qx::initPersonalPath();
    EXPECT_EQ(std::string(personal_folder()).size(), 259u) << "cut to the folder's size";
}

TEST_F(PersonalFolder, CreationStopsAtTheFirstFailure) {
    std::ofstream(root_ + "/file") << "x";
    // A plain file stands where a folder is needed, so nothing can be made below it, yet the path
    // comes back whole.
    const std::string path = qx::createDirectoryPath(backslashed_ + "file\\below\\deeper\\");
    EXPECT_EQ(path, backslashed_ + "file\\below\\deeper\\");
    EXPECT_FALSE(std::filesystem::exists(root_ + "/file/below"));
    EXPECT_EQ(qx::createDirectoryPath("\\..\\..\\x\\..\\"), "\\..\\..\\") << "never above the root";
}

}  // namespace
