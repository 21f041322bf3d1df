// The switches of our own, checked in the process and by running the ulmgard
// executable itself: refusals exit 2 before anything starts, the usage text
// lists every switch, and a headless start is quiet on the console.
#include "game/app/own_switches.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct SwitchCheck {
    int code;
    std::string out;
    std::string err;
};

// The arguments are taken by value because the program name goes in at index 0, which makes the
// array look like argv. It has no null pointer at its end, so the check has to go by the count.
SwitchCheck checkSwitches(std::vector<const char*> args) {
    args.insert(args.begin(), "ulmgard");
    char* outText = nullptr;
    char* errText = nullptr;
    std::size_t outSize = 0, errSize = 0;
    // A memory stream sets its text pointer and size only on a flush or close, so both streams are
    // closed before the strings are copied. The buffers come from malloc and are freed here.
    std::FILE* out = open_memstream(&outText, &outSize);
    std::FILE* err = open_memstream(&errText, &errSize);
    SwitchCheck r;
    r.code = qx::checkOwnSwitches(static_cast<int>(args.size()), args.data(), out, err);
    std::fclose(out);
    std::fclose(err);
    r.out.assign(outText, outSize);
    r.err.assign(errText, errSize);
    std::free(outText);
    std::free(errText);
    return r;
}

TEST(OwnSwitches, AcceptedLinesGoOnSilently) {
    // Both ends of the range pass: 0, and 4294967295, the largest 32-bit unsigned number. A switch
    // given twice passes too, as --frames does with 7 and then 3.
    const std::vector<std::vector<const char*>> lines = {
        {},
        {"--headless", "--frames", "0"},
        {"--frames", "4294967295", "--fixed-step", "16"},
        {"--fixed-step", "0", "-wd", "/games/x", "-res", "800", "600", "1"},
        // The game's own and unknown switches are not ours to check.
        {"-load", "--bogus", "-language=eng", "-dev", "--unknown", "abc"},
        // A value is not read as a switch.
        {"--frames", "7", "--fixed-step", "10", "--frames", "3"},
    };
    for (const auto& line : lines) {
        const SwitchCheck r = checkSwitches(line);
        EXPECT_EQ(r.code, qx::kSwitchesOk) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
}

TEST(OwnSwitches, MissingOrMalformedValuesAreRefusedOnOneLine) {
    // The word after a switch is taken as its value whatever it looks like, so "--frames -wd /g"
    // complains of '-wd'. A sign, a leading space, a fraction or a trailing letter is refused, and
    // 4294967296 is one past the range.
    const struct {
        std::vector<const char*> args;
        const char* line;
    } cases[] = {
        {{"--frames"}, "ulmgard: --frames needs a number of frames; none given\n"},
        {{"--headless", "--fixed-step"}, "ulmgard: --fixed-step needs a step in milliseconds; none given\n"},
        {{"--frames", "abc"}, "ulmgard: --frames needs a number of frames from 0 to 4294967295, not 'abc'\n"},
        {{"--frames", "-5"}, "ulmgard: --frames needs a number of frames from 0 to 4294967295, not '-5'\n"},
        {{"--frames", "4294967296"},
         "ulmgard: --frames needs a number of frames from 0 to 4294967295, not '4294967296'\n"},
        {{"--frames", ""}, "ulmgard: --frames needs a number of frames from 0 to 4294967295, not ''\n"},
        {{"--frames", "+5"}, "ulmgard: --frames needs a number of frames from 0 to 4294967295, not '+5'\n"},
        {{"--frames", "12x"}, "ulmgard: --frames needs a number of frames from 0 to 4294967295, not '12x'\n"},
        {{"--frames", "-wd", "/g"}, "ulmgard: --frames needs a number of frames from 0 to 4294967295, not '-wd'\n"},
        {{"--fixed-step", "x"},
         "ulmgard: --fixed-step needs a step in milliseconds from 0 to 4294967295, not 'x'\n"},
        {{"--fixed-step", "1.5", "--frames", "x"},
         "ulmgard: --fixed-step needs a step in milliseconds from 0 to 4294967295, not '1.5'\n"},
        {{"--frames", "2", "--frames", " 3"},
         "ulmgard: --frames needs a number of frames from 0 to 4294967295, not ' 3'\n"},
    };
    for (const auto& c : cases) {
        const SwitchCheck r = checkSwitches(c.args);
        EXPECT_EQ(r.code, qx::kSwitchesRefused) << c.line;
        // The whole error text is compared, so a second bad value must stay unmentioned:
        // "--fixed-step 1.5 --frames x" names 1.5 alone. A good value does not excuse a later bad
        // one for the same switch.
        EXPECT_EQ(r.err, c.line);
        EXPECT_EQ(r.out, "");
    }
}

TEST(OwnSwitches, HelpWinsAndListsEverySwitch) {
    // Help counts wherever it stands, even behind a bad value or before a switch that lacks one,
    // so no refusal may be printed before the whole line has been searched for it.
    for (const std::vector<const char*>& line : std::vector<std::vector<const char*>>{
             {"--help"}, {"-h"}, {"--frames", "abc", "--help"}, {"--headless", "-h", "--frames"}}) {
        const SwitchCheck r = checkSwitches(line);
        EXPECT_EQ(r.code, qx::kSwitchesHelp);
        EXPECT_EQ(r.out, qx::usageText());
        EXPECT_EQ(r.err, "");
    }
    const std::string usage = qx::usageText();
    // The two spaces before and the one after pin down the whole name: a usage line with "--frames
    // NUM" would not satisfy "--frames N".
    for (const char* name : {"--headless", "--frames N", "--fixed-step MS", "--frame-tree", "--help, -h", "-wd FOLDER",
                             "-language=CODE", "-load NAME", "-res W H WINDOWED", "-dev"})
        EXPECT_NE(usage.find(std::string("  ") + name + " "), std::string::npos) << name;
}

// ---- the executable ----

std::string readAll(const std::string& path) {
    // A file that cannot be opened reads as an empty string, just as an empty file does.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

struct ProcessRun {
    int exitCode = -1;
    std::string out;
    std::string err;
    std::string home;
    bool logWritten = false;
    std::string log;  // game.log as UTF-8
};

// Inside single quotes the shell reads nothing specially. A quote in the text closes the string,
// adds an escaped quote and opens it again, so it's becomes 'it'\''s'. Paths with blanks and empty
// arguments thus arrive as one argument each.
std::string shellQuoted(const std::string& text) {
    std::string q = "'";
    for (const char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs ulmgard in a fresh home with no display and no SDL driver chosen, as a
// newcomer's shell would start it. The time limit only stops a run that
// would never end (a switch read as "no frame limit").
ProcessRun runUlmgard(const std::string& name, const std::vector<std::string>& args) {
    ProcessRun r;
    // The process id keeps parallel test processes apart. The name must differ between runs within
    // one test, as a second run of the same name would first delete the earlier home.
    r.home = testing::TempDir() + "own_switches_" + name + "." + std::to_string(::getpid());
    std::filesystem::remove_all(r.home);
    std::filesystem::create_directories(r.home);
    // HOME has to point at the fresh folder, as game.log is looked for below it, and the XDG
    // folder variables are cleared so that they cannot lead elsewhere. When the 600 seconds are
    // up, timeout sends TERM, and KILL ten seconds later if the game is still there.
    std::string command = "cd " + shellQuoted(r.home) +
                          " && exec env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR -u SDL_VIDEODRIVER"
                          " -u SDL_AUDIODRIVER -u XDG_DOCUMENTS_DIR -u XDG_CONFIG_HOME HOME=" +
                          shellQuoted(r.home) + " timeout -k 10 600 " + shellQuoted(ULM_GAME_EXE);
    for (const std::string& a : args) command += " " + shellQuoted(a);
    command += " >" + shellQuoted(r.home + "/stdout") + " 2>" + shellQuoted(r.home + "/stderr");
    const int status = std::system(command.c_str());
    // The call returns a wait status, not the exit code: on Linux an exit with 2 arrives as 512.
    // An end other than a normal exit becomes -1.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readAll(r.home + "/stdout");
    r.err = readAll(r.home + "/stderr");
    const std::string log = r.home + "/Documents/My Games/Ulmgard The Morrow/game.log";
    r.logWritten = std::filesystem::exists(log);
    // The log is converted so that the tests can search it with plain strings. If iconv fails, log
    // stays empty while logWritten is still true.
    if (r.logWritten &&
        std::system(("iconv -f UTF-16 -t UTF-8 " + shellQuoted(log) + " > " + shellQuoted(log + ".txt")).c_str()) == 0)
        r.log = readAll(log + ".txt");
    return r;
}

class UlmgardProcess : public testing::Test {
protected:
    // The homes stay until the test body is over, whether it passed or not. The error_code
    // overload keeps a failed removal from throwing.
    void TearDown() override {
        std::error_code ignored;
        for (const std::string& home : homes_) std::filesystem::remove_all(home, ignored);
    }
    ProcessRun run(const std::string& name, const std::vector<std::string>& args) {
        ProcessRun r = runUlmgard(name, args);
        homes_.push_back(r.home);
        return r;
    }
    std::vector<std::string> homes_;
};

TEST_F(UlmgardProcess, BadValuesExitTwoBeforeAnythingStarts) {
    const struct {
        std::vector<std::string> args;
        const char* line;
    } cases[] = {
        {{"--headless", "--frames", "abc"}, "ulmgard: --frames needs a number of frames from 0 to 4294967295, not 'abc'\n"},
        {{"--headless", "--frames", "-5"}, "ulmgard: --frames needs a number of frames from 0 to 4294967295, not '-5'\n"},
        {{"--headless", "--frames"}, "ulmgard: --frames needs a number of frames; none given\n"},
        {{"--headless", "--fixed-step", "x"},
         "ulmgard: --fixed-step needs a step in milliseconds from 0 to 4294967295, not 'x'\n"},
    };
    int i = 0;
    for (const auto& c : cases) {
        const ProcessRun r = run("bad" + std::to_string(i++), c.args);
        EXPECT_EQ(r.exitCode, 2) << c.line;
        EXPECT_EQ(r.err, c.line);
        EXPECT_FALSE(r.logWritten) << "the game started: " << c.line;
    }
}

TEST_F(UlmgardProcess, HelpPrintsTheUsageAndExitsZero) {
    for (const char* help : {"--help", "-h"}) {
        // The second character tells the two apart, an h in "-h" and a dash in "--help", and gives
        // each run its own home.
        const ProcessRun r = run(std::string("help") + (help[1] == 'h' ? "short" : "long"), {help});
        EXPECT_EQ(r.exitCode, 0) << help;
        EXPECT_NE(r.out.find(qx::usageText()), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(r.logWritten) << help << " started the game";
    }
}

// Asked for, or for want of a display: nothing on the console about devices
// or the missing runtime folder, and one line in game.log on what was left
// out.
TEST_F(UlmgardProcess, HeadlessStartIsQuietAndSaysOnceWhatItLeftOut) {
    const struct {
        std::vector<std::string> args;
        const char* note;
    } cases[] = {
        {{"--headless", "--frames", "2"},
         "Warning: headless run (--headless): window, input devices, drawing and sound output not started"},
        {{"--frames", "2"},
         "Warning: no display: running headless; window, input devices, drawing and sound output not started"},
    };
    int i = 0;
    for (const auto& c : cases) {
        const ProcessRun r = run("quiet" + std::to_string(i++), c.args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const std::string console = r.out + r.err;
        for (const char* noise : {"direct input", "XDG_RUNTIME_DIR"})
            EXPECT_EQ(console.find(noise), std::string::npos) << noise << " in:\n" << console;
        const std::size_t at = r.log.find(c.note);
        EXPECT_NE(at, std::string::npos) << r.log;
        // The search starts right behind the note, since the note itself ends in "not started". If
        // the note is missing, at is npos and the sum wraps to the note's length less one; the
        // check before has then failed already.
        EXPECT_EQ(r.log.find("not started", at + std::string(c.note).size()), std::string::npos) << r.log;
        EXPECT_NE(r.log.find("finished after 2 frames"), std::string::npos) << r.log;
    }
}

}  // namespace
