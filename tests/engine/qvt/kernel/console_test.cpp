/*
 * Tests the console from single lines up to whole scripts: name lookup, argument checks, tokens,
 * quoting, length limits, variables, record sets and the compiled binary form. Recording commands
 * store the arguments they receive, so a test runs a line and then compares the stored values or
 * the printed error. The command, variable and record tables are global, so the fixture clears
 * them around each of its tests. The binary tests compile lines into a temporary file, read the
 * bytes back and run them, then compare with the same lines run as text.
 */
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_script.h"
#include "engine/qvt/kernel/data/extcon.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

#include <stdlib.h>

namespace {

using Value = std::variant<float, std::string>;

// Records every call with its arguments.
class RecordingCommand : public ConsoleCommand_c {
public:
    // The list is borrowed, not owned. The result argument is what Execute later reports, which
    // lets a test register a command that fails on purpose.
    RecordingCommand(const char* name, const char* signature, std::vector<std::vector<Value>>* calls,
                     bool result = true)
        : ConsoleCommand_c(name, signature), calls_(calls), result_(result) {}

    // Arguments arrive already resolved, so the kind tested here is that of the final value: a
    // name that stood for a numeric variable is recorded as a number.
    void Execute(const ConsoleArgs_c& args, bool& result) override {
        std::vector<Value> values;
        for (int i = 0; i < args.GetCount(); ++i) {
            if (args.GetKind(i) == CONSOLE_ARG_NUMBER)
                values.emplace_back(args.GetFloat(i));
            else
                values.emplace_back(std::string(args.GetString(i)));
        }
        calls_->push_back(values);
        result = result_;
    }

private:
    std::vector<std::vector<Value>>* calls_;
    bool result_;
};

// Gives each test empty console tables and a place for the recorded calls. TearDown runs before
// calls_ is destroyed, so the tables drop the commands while the lists they point to still exist.
class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override { ConsoleResetTables(); }
    void TearDown() override {
        ConsoleResetTables();
        ModuleExtCon_c::ClearCommands();
    }

    // Registers a recording command and returns its calls.
    std::vector<std::vector<Value>>& Add(const char* name, const char* signature, bool result = true) {
        // Each list sits in its own heap block because Add hands out a reference to it. When a
        // later Add makes calls_ grow, only the pointers move and earlier references stay valid.
        auto& calls = calls_.emplace_back(std::make_unique<std::vector<std::vector<Value>>>());
        ConsoleCommand_c::Register(new RecordingCommand(name, signature, calls.get(), result), false);
        return *calls;
    }

    // Runs `fn` and answers what it printed.
    template <class F>
    static std::string Printed(F fn) {
        testing::internal::CaptureStdout();
        fn();
        return testing::internal::GetCapturedStdout();
    }

    std::vector<std::unique_ptr<std::vector<std::vector<Value>>>> calls_;
};

bool OutputHas(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(ConsoleTest, CommandNamesAreLowerCasedAndMatchedExactly) {
    auto& calls = Add("SetF", "sn");
    EXPECT_STREQ(ConsoleFindCommand("setf")->GetName(), "setf");
    EXPECT_TRUE(ConsoleParseAndExec("setf ~x 1.5"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0][0], Value(std::string("~x")));
    EXPECT_EQ(calls[0][1], Value(1.5f));

    // Registration lowered the name to setf, and lookup does not lower the typed word, so even the
    // spelling used at registration is now unknown.
    std::string out = Printed([] { EXPECT_FALSE(ConsoleParseAndExec("SetF ~x 1.5")); });
    EXPECT_TRUE(OutputHas(out, "ConsoleExec: unknown command [SetF] in [SetF ~x 1.5]")) << out;
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(ConsoleTest, SignaturesAreCheckedAndBadLettersReported) {
    auto& calls = Add("cmd", "ns");
    std::string out = Printed([] { EXPECT_FALSE(ConsoleParseAndExec("cmd abc 1")); });
    EXPECT_TRUE(OutputHas(out, "ConsoleExec: validation failed [cmd]"));
    // Too few arguments fail just as too many do, as the next line shows; the count must match the
    // signature exactly.
    Printed([] { EXPECT_FALSE(ConsoleParseAndExec("cmd 1")); });
    Printed([] { EXPECT_FALSE(ConsoleParseAndExec("cmd 1 a b")); });
    // The only well-formed call of the four, so exactly one recorded call proves that the refused
    // lines never reached Execute.
    EXPECT_TRUE(ConsoleParseAndExec("cmd 1 a"));
    EXPECT_EQ(calls.size(), 1u);

    std::vector<std::vector<Value>> unused;
    out = Printed([&] {
        // The unknown letter x is reported by the constructor and left out, so "nxs" counts two
        // arguments. The object is never registered and can safely live on the stack.
        RecordingCommand odd("odd", "nxs", &unused);
        EXPECT_EQ(odd.GetArgCount(), 2);
    });
    EXPECT_TRUE(OutputHas(out, "Invalid console argument x"));

    // The command's result is ConsoleExec's result.
    Add("fails", "", false);
    EXPECT_FALSE(ConsoleParseAndExec("fails"));
}

TEST_F(ConsoleTest, TokensOfEveryKind) {
    auto& calls = Add("t", "nnnnssss");
    ConsoleVariable_s* num = ConsoleDeclareVariable("R_Fog", CONSOLE_VAR_NUMBER);
    num->SetFloat(0.25f);
    ConsoleDeclareVariable("r_path", CONSOLE_VAR_STRING)->SetText("auto");
    // Anything that begins like a number is read as one, so "-x" and "." both give 0 and "+2.5e1"
    // gives 25. R_FOG and r_path are replaced by their variables' values, while the unknown abc
    // stays text. A ~ keeps the name itself, and # starts a comment only at the beginning of a
    // line, not here.
    ASSERT_TRUE(ConsoleParseAndExec("t\t-x . +2.5e1 R_FOG  abc r_path ~name #hash\n"));
    ASSERT_EQ(calls.size(), 1u);
    const std::vector<Value> expected = {0.0f, 0.0f, 25.0f, 0.25f, std::string("abc"), std::string("auto"),
                                         std::string("~name"), std::string("#hash")};
    EXPECT_EQ(calls[0], expected);
}

TEST_F(ConsoleTest, QuotedStringsAndBlocks) {
    auto& calls = Add("q", "ss");
    struct Case {
        const char* line;
        std::string first;
        std::string second;
    };
    // A quoted string ends at the first quote without a backslash before it, and the backslashes
    // stay in the value. Characters stuck to the closing quote are dropped, so the word after them
    // becomes the next argument. Doubled braces enclose a block that may hold line feeds and lone
    // quotes, whereas a single brace is an ordinary character.
    const Case cases[] = {
        {R"(q "a  b	c" x)", "a  b\tc", "x"},
        {R"(q "say \"hi\"" x)", R"(say \"hi\")", "x"},
        {R"(q "abc"glued x)", "abc", "x"},
        {R"(q "a b"c d)", "a b", "d"},
        {"q {{one\ntwo}} x", "one\ntwo", "x"},
        {"q {{a \"b}} x", "a \"b", "x"},
        {"q {x y", "{x", "y"},
    };
    for (const Case& c : cases) {
        calls.clear();
        EXPECT_TRUE(ConsoleParseAndExec(c.line)) << c.line;
        ASSERT_EQ(calls.size(), 1u) << c.line;
        EXPECT_EQ(calls[0][0], Value(c.first)) << c.line;
        EXPECT_EQ(calls[0][1], Value(c.second)) << c.line;
    }

    // None of these is ever closed: the first and last end in an escaped quote, the second has no
    // closing quote, and the block gets one closing brace where two are needed.
    for (const char* bad : {R"(q "abc\" x)", R"(q "abc)", "q {{abc} x", R"(q "ends with\)"}) {
        std::string out = Printed([&] { EXPECT_FALSE(ConsoleParseAndExec(bad)) << bad; });
        EXPECT_TRUE(OutputHas(out, "ConsoleParseAndExec: string constant exceeds line.")) << bad;
    }
    // Still the one call left from the last good case, so none of the broken lines ran the
    // command.
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(ConsoleTest, CommentsBlankLinesAndArgumentLimit) {
    // The signature asks for 64 numbers, which is also the most arguments a line may carry. The
    // full line below must pass and one more number must fail.
    auto& calls = Add("n64", std::string(64, 'n').c_str());
    EXPECT_TRUE(ConsoleParseAndExec("# n64 anything"));
    EXPECT_TRUE(ConsoleParseAndExec("#"));
    EXPECT_TRUE(ConsoleParseAndExec("   \t\n"));
    EXPECT_TRUE(ConsoleParseAndExec(""));
    std::string line = "n64";
    for (int i = 0; i < 64; ++i) line += " " + std::to_string(i);
    EXPECT_TRUE(ConsoleParseAndExec(line.c_str()));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0][63], Value(63.0f));
    // The value 64 is the 65th argument, since the numbers start at 0.
    line += " 64";
    std::string out = Printed([&] { EXPECT_FALSE(ConsoleParseAndExec(line.c_str())); });
    EXPECT_TRUE(OutputHas(out, "ConsoleParseAndExec: too many arguments in [n64 0 1"));

    // A long line is cut at 1023 characters; a long string argument too.
    auto& strings = Add("s1", "s");
    std::string long_line = "s1 " + std::string(2000, 'a');
    EXPECT_TRUE(ConsoleParseAndExec(long_line.c_str()));
    // The command name and the space take 3 of the 1023 characters kept, which leaves 1020 for the
    // argument.
    EXPECT_EQ(std::get<std::string>(strings.at(0).at(0)).size(), 1020u);
}

TEST_F(ConsoleTest, RegisterKeepsTheFirstAndUnregisterSparesStatics) {
    auto& first = Add("dup", "");
    // Both names become "dup" once lowered, so this registration collides with the first and
    // loses; its own list stays empty.
    auto& second = Add("DUP", "");
    EXPECT_TRUE(ConsoleParseAndExec("dup"));
    EXPECT_EQ(first.size(), 1u);
    EXPECT_EQ(second.size(), 0u);

    std::vector<std::vector<Value>> calls;
    RecordingCommand fixed("fixed", "n", &calls);
    // Passing true marks the command as static: Unregister leaves it in place, and the lookup
    // still returns this very object. Commands added with false, such as dup, do go away.
    ConsoleCommand_c::Register(&fixed, true);
    ConsoleCommand_c::Unregister("fixed");
    EXPECT_EQ(ConsoleFindCommand("fixed"), &fixed);
    // Ids are built from the name, an @ and the signature, so a command without arguments is found
    // under "dup@".
    EXPECT_EQ(ConsoleFindCommandById(ConsoleCommandId("fixed@n")), &fixed);

    ConsoleCommand_c::Unregister("dup");
    EXPECT_EQ(ConsoleFindCommand("dup"), nullptr);
    EXPECT_EQ(ConsoleFindCommandById(ConsoleCommandId("dup@")), nullptr);
    Printed([] { EXPECT_FALSE(ConsoleParseAndExec("dup")); });
    ConsoleResetTables();  // before `fixed` goes out of scope
}

TEST_F(ConsoleTest, CommandIdsAndCallCommand) {
    // The id rotates each sign-extended character left by its position.
    std::uint32_t expected = 0;
    const char* text = "setf@sn";
    for (std::uint32_t i = 0; text[i] != 0; ++i) {
        const std::uint32_t c = static_cast<std::uint8_t>(text[i]);
        // Position 0 is handled apart because a shift by 32 bits is undefined in C++. For the
        // first two characters, 0x73 stays as it is and 0x65 rotated by one gives 0xCA, which
        // combine to 0xB9.
        expected ^= i == 0 ? c : (c << i) | (c >> (32 - i));
    }
    EXPECT_EQ(ConsoleCommandId("setf@sn"), expected);
    // The byte 0xE9 is negative as a signed char, so its upper 24 bits are filled with ones. The
    // loop above uses unsigned bytes and agrees only because its text is plain ASCII.
    EXPECT_EQ(ConsoleCommandId("\xE9"), 0xFFFFFFE9u);

    auto& calls = Add("setf", "sn");
    EXPECT_EQ(ConsoleFindCommand("setf")->GetId(), expected);
    EXPECT_TRUE(ConsoleCallCommand("setf", "~v", 2.5));
    // A direct call is as strict about case as a typed line, so only the first call is recorded.
    EXPECT_FALSE(ConsoleCallCommand("SETF", "~v", 2.5));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0][1], Value(2.5f));
}

TEST_F(ConsoleTest, VariablesAreCaseInsensitiveAndDeclaredOnce) {
    ConsoleVariable_s* cell = ConsoleDeclareVariable("R_Gamma", CONSOLE_VAR_NUMBER);
    ASSERT_NE(cell, nullptr);
    EXPECT_STREQ(cell->GetName(), "r_gamma");
    EXPECT_EQ(cell->GetFloat(), 0.0f);
    // A cell keeps the kind it was first declared with. Asking for another kind gives null, so
    // callers must check the result before using it.
    EXPECT_EQ(ConsoleDeclareVariable("r_gamma", CONSOLE_VAR_STRING), nullptr);
    EXPECT_EQ(ConsoleFindVariable("R_GAMMA"), cell);
    EXPECT_EQ(ConsoleFindVariable("nothing"), nullptr);

    // Names are cut to 63 characters when declared. The lookup with all 100 characters still
    // succeeds, so it must cut the name in the same way. Text values are cut too, to 1023
    // characters.
    const std::string long_name(100, 'v');
    ConsoleVariable_s* long_cell = ConsoleDeclareVariable(long_name.c_str(), CONSOLE_VAR_STRING);
    ASSERT_NE(long_cell, nullptr);
    EXPECT_EQ(std::strlen(long_cell->GetName()), 63u);
    EXPECT_EQ(ConsoleFindVariable(long_name.c_str()), long_cell);
    long_cell->SetText(std::string(2000, 't').c_str());
    EXPECT_EQ(std::strlen(long_cell->GetText()), 1023u);
}

// ---------------------------------------------------------------------------
// Text scripts

std::vector<std::uint32_t> g_positions;
void RecordProgress(ConsoleCallbackData_s data) { g_positions.push_back(data.position); }

TEST_F(ConsoleTest, ScriptLineEndsQuotesAndBlocks) {
    auto& a = Add("a", "n");
    auto& s = Add("s", "s");
    // This makes nine commands. The comment line counts as one, and the quoted line counts as two
    // because its CR splits it, leaving a lone quote before the LF. The block is different: its
    // line end belongs to the value, so it stays one command.
    const std::string script =
        "a 1\r\n"
        "a 2\n"
        "a 3\r"
        "\x01\xC3  # a comment\r\n"
        "s \"quoted\r\"\n"  // a line end ends the command even inside quotes
        "s {{block\r\nover lines}}\n"
        "unknown 5\n"
        "a 4";
    g_positions.clear();
    std::string out = Printed([&] {
        ConsoleRunText(script.data(), static_cast<std::uint32_t>(script.size()), "t.cfg", &RecordProgress);
    });
    ASSERT_EQ(a.size(), 4u);
    // All four calls arrive in order, so neither the broken quote nor the unknown command stopped
    // the script.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(a[i][0], Value(float(i + 1)));
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0][0], Value(std::string("block\r\nover lines")));
    EXPECT_TRUE(OutputHas(out, "ConCmdExec_c::Execute : ::ConsoleParsedAndExec failed by\n\"unknown 5\n\"(t.cfg)"))
        << out;
    EXPECT_TRUE(OutputHas(out, "string constant exceeds line."));
    ASSERT_FALSE(g_positions.empty());
    EXPECT_EQ(g_positions.front(), 0u);
    // The last line has no line end, yet its final report still reaches the end of the text.
    EXPECT_EQ(g_positions.back(), script.size());
    EXPECT_EQ(g_positions.size(), 1u + 9u);  // before, then after each command
}

struct Particle {
    float size;
    std::int32_t count;
    char name[8];
};

// A record set that builds Particle objects from script text. CreateTarget makes the object, the
// records write their fields at the given offsets, and EndLoad takes the finished object over into
// made. The offsets depend on the layout of Particle, which is why they come from offsetof.
class ParticleSet : public ExtConCommand_c {
public:
    ParticleSet() : ExtConCommand_c("particle") {
        const float size = 2.0f;
        AddRecord(new ExtConRecord_Float_c("size", offsetof(Particle, size)), &size);
        // With a null default the field keeps whatever CreateTarget put there, unlike size and
        // name, which are preset.
        AddRecord(new ExtConRecord_Int_c("count", offsetof(Particle, count)), nullptr);
        AddRecord(new ExtConRecord_String_c("name", offsetof(Particle, name), sizeof(Particle::name)), "none");
    }
    // The starting values differ from every default, so a test can tell a field that was preset
    // from one that was never touched.
    void* CreateTarget() override { return new Particle{-1.0f, -1, "?"}; }
    // Ownership passes to made here. DiscardTarget deletes through the raw pointer, so it must not
    // be given an object that has reached this point.
    void EndLoad() override { made.emplace_back(static_cast<Particle*>(GetTarget())); }
    void DiscardTarget(void* target) override { delete static_cast<Particle*>(target); }
    std::vector<std::unique_ptr<Particle>> made;
};

TEST_F(ConsoleTest, ScriptRunsRecordsAndGoesOnAfterTheirBrace) {
    auto* set = new ParticleSet;
    ModuleExtCon_c::RegisterCommand(set);
    auto& a = Add("a", "n");
    // The first record spans two lines and is followed by a command on the line of its closing
    // brace, which must still run. The second is found despite its capital letter. The third names
    // an unknown field, so it fails without adding an object, and the script goes on.
    const std::string script =
        "a 1\n"
        "particle { count = 3,\r\n size = 0.5 } a 2\n"
        "Particle {\n name = \"fire\" }\n"
        "particle { bogus }\n"
        "a 3\n";
    std::string out = Printed(
        [&] { ConsoleRunText(script.data(), static_cast<std::uint32_t>(script.size()), "p.def", nullptr); });
    ASSERT_EQ(set->made.size(), 2u);
    EXPECT_EQ(set->made[0]->size, 0.5f);
    EXPECT_EQ(set->made[0]->count, 3);
    EXPECT_STREQ(set->made[0]->name, "none");
    EXPECT_EQ(set->made[1]->size, 2.0f);
    EXPECT_EQ(set->made[1]->count, -1);  // no default: the created value stays
    EXPECT_STREQ(set->made[1]->name, "fire");
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[1][0], Value(2.0f));
    EXPECT_TRUE(OutputHas(out, "failed by\n\"particle { bogus }\" (p.def)")) << out;

    // An unbalanced record stops the rest of the file.
    a.clear();
    // With no closing brace, the rest of the text including "a 2" belongs to the record, so only
    // the first command runs.
    const std::string open = "a 1\nparticle { size = 1\na 2\n";
    out = Printed([&] { ConsoleRunText(open.data(), static_cast<std::uint32_t>(open.size()), "o.def", nullptr); });
    EXPECT_EQ(a.size(), 1u);
    EXPECT_TRUE(OutputHas(out, "ConCmdExec_c::Execute : '}' expected (o.def)"));
}

TEST_F(ConsoleTest, OverlongCommandsStopTheFile) {
    auto& a = Add("a", "n");
    // The console reads the first 1023 characters of a command.
    const std::string fits = "a 1" + std::string(kConsoleMaxCommand - 4, ' ') + "\na 2\n";
    Printed([&] { ConsoleRunText(fits.data(), static_cast<std::uint32_t>(fits.size()), "f", nullptr); });
    EXPECT_EQ(a.size(), 2u);

    a.clear();
    // One space more makes the command exactly kConsoleMaxCommand characters long, which is
    // refused. It is not cut and run, as an overlong line given straight to ConsoleParseAndExec
    // would be.
    const std::string too_long = "a 1" + std::string(kConsoleMaxCommand - 3, ' ') + "\na 2\n";
    std::string out = Printed(
        [&] { ConsoleRunText(too_long.data(), static_cast<std::uint32_t>(too_long.size()), "long.cfg", nullptr); });
    EXPECT_TRUE(OutputHas(out, "ConCmdExec_c::Execute : too long old-style command (long.cfg)"));
    EXPECT_EQ(a.size(), 0u) << "the rest of the file does not run";

    // The spaces alone fill the limit, so the record is too long whatever its name. This test
    // registers no particle set, and the length error is reported all the same.
    const std::string record = "particle {" + std::string(kConsoleMaxCommand, ' ') + "}\na 2\n";
    out = Printed(
        [&] { ConsoleRunText(record.data(), static_cast<std::uint32_t>(record.size()), "rec.def", nullptr); });
    EXPECT_TRUE(OutputHas(out, "ConCmdExec_c::Execute : too long extended command (rec.def)"));
    EXPECT_EQ(a.size(), 0u);
}

// ---------------------------------------------------------------------------
// Binary scripts

class BinaryScriptTest : public ConsoleTest {
protected:
    // The base class clears the tables first and the folder is made after that; TearDown undoes
    // both in reverse order.
    void SetUp() override {
        ConsoleTest::SetUp();
        std::string pattern = testing::TempDir() + "console_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern + "/";
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        ConsoleTest::TearDown();
    }
    // Compiles the lines to a binary script and returns the bytes of the file. The commands need
    // not be registered for this, as the test with "gone" shows. A failed line is reported with
    // its text but does not stop the others.
    std::vector<std::uint8_t> Compile(const std::vector<std::string>& lines) {
        const std::string path = dir_ + "script.bin";
        {
            ConsoleBinaryWriter_c writer(path.c_str());
            EXPECT_TRUE(writer.Open());
            for (const std::string& line : lines) EXPECT_TRUE(writer.AddLine(line.c_str())) << line;
            // Closing must come before the read below, or bytes still held by the writer could be
            // absent from the result.
            EXPECT_TRUE(writer.Close());
        }
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::string dir_;
};

TEST_F(BinaryScriptTest, BinaryScriptsRunTheSameCommandsAsText) {
    auto& a = Add("a", "n");
    auto& s = Add("s", "sn");
    const std::vector<std::string> lines = {"a 1.5", "# comment", "s \"two words\" -3", "a 7"};
    const std::vector<std::uint8_t> image = Compile(lines);
    ASSERT_GE(image.size(), 8u);
    // The magic takes bytes 4 to 7, so a script's records can start no earlier than byte 8.
    EXPECT_EQ(std::string(image.begin() + 4, image.begin() + 8), "binf");
    ASSERT_TRUE(ConsoleBinaryParser_c::ExecImage(image.data(), static_cast<std::uint32_t>(image.size()), "b"));
    // These are copies, since a and s are references to the live lists that are emptied next for
    // the text run.
    const auto binary_a = a;
    const auto binary_s = s;
    a.clear();
    s.clear();
    for (const std::string& line : lines) ConsoleParseAndExec(line.c_str());
    EXPECT_EQ(binary_a, a);
    EXPECT_EQ(binary_s, s);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0][0], Value(std::string("two words")));
}

TEST_F(BinaryScriptTest, UnknownRecordsAreSkippedAndDamageStops) {
    auto& a = Add("a", "n");
    // "gone" is not registered when the script runs: reported and skipped.
    const std::vector<std::uint8_t> image = Compile({"a 1", "gone \"x\" 2", "a 2"});
    std::string out = Printed([&] {
        EXPECT_TRUE(ConsoleBinaryParser_c::ExecImage(image.data(), static_cast<std::uint32_t>(image.size()), "b"));
    });
    EXPECT_EQ(a.size(), 2u);
    char expected[96];
    // A binary script stores ids instead of names, so the report can only show the number. The
    // signature "sn" follows from the kinds of the arguments, a quoted string and then a number.
    std::snprintf(expected, sizeof expected, "unknown command 0x%08x in b", ConsoleCommandId("gone@sn"));
    EXPECT_TRUE(OutputHas(out, expected)) << out;

    // Cut inside the last record: the records before it have run.
    a.clear();
    // The image is two bytes short, which damages only the last record. "a 1" runs, "gone" is
    // skipped, and the second call to a never happens.
    out = Printed([&] {
        EXPECT_FALSE(
            ConsoleBinaryParser_c::ExecImage(image.data(), static_cast<std::uint32_t>(image.size() - 2), "b"));
    });
    EXPECT_EQ(a.size(), 1u);
    EXPECT_TRUE(OutputHas(out, "ConsoleBinaryParser_c::Exec : invalid command data in b"));

    // No records after the magic: success. A wrong magic or a text file: false.
    const std::vector<std::uint8_t> empty = Compile({});
    EXPECT_EQ(empty.size(), 8u);
    EXPECT_TRUE(ConsoleBinaryParser_c::ExecImage(empty.data(), 8, "e"));
    std::vector<std::uint8_t> wrong = empty;
    // The magic is compared with case, so changing b to B is enough to have the image refused.
    wrong[4] = 'B';
    EXPECT_FALSE(ConsoleBinaryParser_c::ExecImage(wrong.data(), 8, "w"));
    const char text[] = "a 1\n";
    // The length 4 leaves out the terminator, and it is shorter than the 8 bytes of an empty
    // script.
    EXPECT_FALSE(ConsoleBinaryParser_c::ExecImage(text, 4, "t"));
}

}  // namespace

// Whole-number reads of numbers past the 32-bit range saturate; NaN reads 0.
TEST(ConsoleArgs, IntegerReadsSaturate) {
    // Fractions are dropped toward zero, so 3.9 gives 3 and -3.9 gives -3. The lowest value is
    // written as -2147483647 - 1 because 2147483648 does not fit a 32-bit int, so negating it
    // would not give an int constant.
    const struct {
        float number;
        std::int32_t expected;
    } cases[] = {
        {3.9f, 3},
        {-3.9f, -3},
        {3e9f, 2147483647},
        {-3e9f, -2147483647 - 1},
        {std::numeric_limits<float>::infinity(), 2147483647},
        {-std::numeric_limits<float>::infinity(), -2147483647 - 1},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) {
        // A new argument list for each case keeps the number under test at index 0.
        ConsoleArgs_c args;
        ASSERT_TRUE(args.AddNumber(c.number));
        EXPECT_EQ(args.GetInt(0), c.expected) << c.number;
    }
}
