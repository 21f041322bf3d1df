/*
 * Tests the built-in console commands: the ones that set cells, the ones that print or quit, and
 * the one that runs scripts. Most tests pass a line to the console, then look at the cell it
 * should have changed or at the captured output. The script tests first write files under the
 * temporary data root and start the file registry after that, as the fixture asks. A small
 * counting command records the order in which script lines run, so nested, self-calling and binary
 * scripts can be compared by their numbers.
 */
#include "engine/qvt/kernel/console/console_commands.h"

#include "console_fixture.h"

#include "engine/qvt/kernel/console/console_script.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class CountCommand : public ConsoleCommand_c {
public:
    // The signature "n" demands exactly one number, which is what lets Execute read argument 0
    // without a check. The list belongs to the test and must live as long as the command can be
    // called.
    CountCommand(const char* name, std::vector<float>* seen) : ConsoleCommand_c(name, "n"), seen_(seen) {}
    void Execute(const ConsoleArgs_c& args, bool&) override { seen_->push_back(args.GetFloat(0)); }

private:
    std::vector<float>* seen_;
};

using ConsoleCommandsTest = ConsoleFilesTest;

TEST_F(ConsoleCommandsTest, SetCommandsFillCells) {
    ConsoleVariable_s* gamma = ConsoleDeclareVariable("r_gamma", CONSOLE_VAR_NUMBER);
    ConsoleVariable_s* fog = ConsoleDeclareVariable("r_fog", CONSOLE_VAR_NUMBER);
    ConsoleVariable_s* path = ConsoleDeclareVariable("r_path", CONSOLE_VAR_STRING);
    ConsoleVariable_s* folder = ConsoleDeclareVariable("shots", CONSOLE_VAR_PATH);
    fog->SetFloat(0.75f);

    EXPECT_TRUE(ConsoleParseAndExec("setf ~r_gamma 1.5"));
    EXPECT_EQ(gamma->GetFloat(), 1.5f);
    EXPECT_TRUE(ConsoleParseAndExec("setf ~R_GAMMA 2"));
    EXPECT_EQ(gamma->GetFloat(), 2.0f);
    // A bare variable name in a number's place stands for that variable's value, so r_fog passes
    // on its 0.75.
    EXPECT_TRUE(ConsoleParseAndExec("setf ~r_gamma r_fog"));
    EXPECT_EQ(gamma->GetFloat(), 0.75f);

    // Command names must match in case, unlike the variable names above.
    std::string out = Printed([] { EXPECT_FALSE(ConsoleParseAndExec("SetF ~r_gamma 1")); });
    EXPECT_TRUE(Contains(out, "ConsoleExec: unknown command [SetF] in [SetF ~r_gamma 1]"));
    // The word abc is neither a number nor a declared variable, so it stays text and the line is
    // refused before the command runs.
    out = Printed([] { EXPECT_FALSE(ConsoleParseAndExec("setf ~r_gamma abc")); });
    EXPECT_TRUE(Contains(out, "ConsoleExec: validation failed [setf]"));
    // Without the ~ the command only prints its usage and still counts as successful. The same
    // holds for unknown names and wrong kinds below: they are reported, yet the result is true.
    out = Printed([] { EXPECT_TRUE(ConsoleParseAndExec("setf gamma 3")); });
    EXPECT_TRUE(Contains(out, "SetF ~[variablename] [float]"));
    EXPECT_EQ(gamma->GetFloat(), 0.75f);
    out = Printed([] { EXPECT_TRUE(ConsoleParseAndExec("setf ~nothing 3")); });
    EXPECT_TRUE(Contains(out, "SetF ~[nothing] [3.000000], variable not found"));
    out = Printed([] { EXPECT_TRUE(ConsoleParseAndExec("setf ~r_path 3")); });
    EXPECT_TRUE(Contains(out, "SetF ~[r_path] [3.000000], not a number"));

    // The line the console sees is sets ~r_path "d3d \"9\"". An escaped quote does not end the
    // text, and its backslash is kept in the stored value.
    EXPECT_TRUE(ConsoleParseAndExec("sets ~r_path \"d3d \\\"9\\\"\""));
    EXPECT_STREQ(path->GetText(), "d3d \\\"9\\\"");
    out = Printed([] { EXPECT_TRUE(ConsoleParseAndExec("sets ~r_gamma \"x\"")); });
    EXPECT_TRUE(Contains(out, "SetS ~[r_gamma] [x], not a string"));

    // The path is normalized when stored: Data/.. cancels out, letters become lower case and
    // slashes become backslashes.
    EXPECT_TRUE(ConsoleParseAndExec("setp ~shots \"Data/../Shots/Day\""));
    EXPECT_EQ(std::u16string(folder->GetPath()), u"shots\\day");
    out = Printed([] { EXPECT_TRUE(ConsoleParseAndExec("setp ~r_path \"x\"")); });
    EXPECT_TRUE(Contains(out, "SetS ~[r_path] [x], not a path"));
}

TEST_F(ConsoleCommandsTest, HelpListExitAndDebugMessage) {
    ConsoleDeclareVariable("a_num", CONSOLE_VAR_NUMBER)->SetFloat(2.5f);
    ConsoleDeclareVariable("a_text", CONSOLE_VAR_STRING)->SetText("hello");
    std::string out = Printed([] { EXPECT_TRUE(ConsoleParseAndExec("help")); });
    EXPECT_TRUE(Contains(out, "setf\t- SetF ~[variable] [number] // set float variable value"));
    EXPECT_TRUE(Contains(out, "exec\t- Exec [filename] // executes console commands from file"));
    out = Printed([] { EXPECT_TRUE(ConsoleParseAndExec("list")); });
    EXPECT_TRUE(Contains(out, "a_num = {2.500000}"));
    EXPECT_TRUE(Contains(out, "a_text = {hello}"));

    // Static, because a lambda without captures can still reach it; a plain local would need a
    // capture.
    static int quits = 0;
    ConsoleSetQuitHook([] { ++quits; });
    EXPECT_TRUE(ConsoleParseAndExec("exit"));
    EXPECT_EQ(quits, 1);
    ConsoleSetQuitHook(nullptr);
    out = Printed([] { EXPECT_TRUE(ConsoleParseAndExec("exit")); });
    EXPECT_TRUE(Contains(out, "Exit: no application to quit"));

    // This command writes to stderr, so the fixture's Printed helper, which captures stdout, would
    // miss it.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(ConsoleParseAndExec("debug_message \"look here\""));
    EXPECT_TRUE(Contains(testing::internal::GetCapturedStderr(), "look here"));
}

TEST_F(ConsoleCommandsTest, ExecRunsTextScriptsFromTheFileSystem) {
    // The file mixes CR LF, a lone CR and a lone LF, each of which ends a command. Its 31 bytes
    // are 5 + 15 + 4 + 7, and the comment line counts as a command in the progress reports.
    Write("main.cfg", "t 1\r\nexec inner.cfg\rt 3\n# done\n");
    Write("inner.cfg", "t 2");
    Write("self.cfg", "t 9\nexec self.cfg\n");
    StartFiles();
    std::vector<float> seen;
    ConsoleCommand_c::Register(new CountCommand("t", &seen), false);

    static std::vector<ConsoleCallbackData_s> reports;
    reports.clear();
    // Kept in a variable so that Add and Remove get the same function; a second lambda with the
    // same body would be a different one.
    auto progress = [](ConsoleCallbackData_s d) { reports.push_back(d); };
    ConsoleExecCallbacks().Add(progress);
    EXPECT_TRUE(ConsoleCallCommand("exec", "main.cfg"));
    ConsoleExecCallbacks().Remove(progress);
    EXPECT_EQ(seen, (std::vector<float>{1, 2, 3}));
    // main.cfg: before, then 4 commands; inner.cfg: before, then 1 command.
    ASSERT_EQ(reports.size(), 7u);
    EXPECT_STREQ(reports[0].file_name, "main.cfg");
    EXPECT_EQ(reports[0].position, 0u);
    EXPECT_EQ(reports[0].size, 31u);
    EXPECT_EQ(reports.back().position, 30u);  // the last command ends before its line feed

    // A script that runs itself stops at the nesting limit.
    seen.clear();
    std::string out = Printed([] { EXPECT_TRUE(ConsoleParseAndExec("exec self.cfg")); });
    // Each level runs "t 9" once before it calls itself, so the number of recorded values equals
    // the number of levels that were allowed to run.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kConsoleMaxExecDepth));
    EXPECT_TRUE(Contains(out, "Exec [self.cfg], scripts nested too deep"));

    out = Printed([] { EXPECT_FALSE(ConsoleParseAndExec("exec missing.cfg")); });
    EXPECT_TRUE(Contains(out, "ConsoleBinaryParser_c::Exec : can't open file missing.cfg"));
    EXPECT_TRUE(Contains(out, "Exec [missing.cfg], can't open"));
}

TEST_F(ConsoleCommandsTest, ExecRunsBinaryScriptsLikeTheirText) {
    const std::string text = "t 1.5\nsetf ~v 4\n# comment\nt -2\n";
    {
        ConsoleBinaryWriter_c writer((root_ + "script.bin").c_str());
        ASSERT_TRUE(writer.Open());
        ConsoleDeclareVariable("v", CONSOLE_VAR_NUMBER);
        std::size_t start = 0;
        // Takes the pieces that end in a line feed, so the text must end with one or its last line
        // would be dropped.
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            ASSERT_TRUE(writer.AddLine(text.substr(start, end - start).c_str()));
        // The script has to be closed and complete before the file registry starts over the
        // folder.
        ASSERT_TRUE(writer.Close());
    }
    Write("script.txt", text);
    StartFiles();
    std::vector<float> seen;
    ConsoleCommand_c::Register(new CountCommand("t", &seen), false);

    EXPECT_TRUE(ConsoleCallCommand("exec", "script.bin"));
    const std::vector<float> binary = seen;
    const float binary_v = ConsoleFindVariable("v")->GetFloat();
    seen.clear();
    // Resetting the cell makes the text run set it again; otherwise the 4 left by the binary run
    // would pass the comparison.
    ConsoleFindVariable("v")->SetFloat(0);
    EXPECT_TRUE(ConsoleCallCommand("exec", "script.txt"));
    EXPECT_EQ(binary, (std::vector<float>{1.5f, -2.0f}));
    EXPECT_EQ(binary, seen);
    EXPECT_EQ(binary_v, ConsoleFindVariable("v")->GetFloat());
    EXPECT_EQ(binary_v, 4.0f);
}

}  // namespace
