/*
 * Implements the console's built-in commands as small objects that the console runs through
 * Execute. The set commands share one lookup that checks the cell's kind before they write to it.
 * The exec command hands a file to the binary or the text script runner, which may come back here
 * through a nested exec; the depth counter and the progress list are shared by all these runs.
 * Registration has to come before any script that uses the commands.
 */
#include "engine/qvt/kernel/console/console_commands.h"

#include "engine/qvt/kernel/console/console_file.h"

#include "engine/servlib/files/path_fixed.h"
#include "engine/zv/text.h"
#include "platform/window/window.h"

#include <cstdio>
#include <cstring>

namespace {

// The cell that a set command names as "~name" in argument 0, when it is of
// the command's kind; otherwise prints why not (the command still succeeds)
// and answers null. `value` is the argument as the messages show it.
ConsoleVariable_s* CellToSet(const ConsoleArgs_c& args, const char* usage, const char* prefix, const char* value,
                             std::int32_t kind, const char* not_kind) {
    const char* text = args.GetString(0);
    // For "~gamma" the cell looked up is "gamma"; without the tilde nothing is looked up and the
    // usage text is printed.
    if (text[0] != '~') {
        ConsolePrint("%s", usage);
        return nullptr;
    }
    const char* name = text + 1;
    ConsoleVariable_s* cell = ConsoleFindVariable(name);
    if (cell == nullptr) {
        ConsolePrint("%s ~[%s] [%s], variable not found", prefix, name, value);
        return nullptr;
    }
    // Checked here because each caller goes on to use the setter of one kind only.
    if (cell->GetKind() != kind) {
        ConsolePrint("%s ~[%s] [%s], %s", prefix, name, value, not_kind);
        return nullptr;
    }
    return cell;
}

// Number of exec runs now on the stack; back to 0 when the outermost one ends.
int g_exec_depth = 0;

void ReportProgress(ConsoleCallbackData_s data) { ConsoleExecCallbacks().Call(data); }

}  // namespace

Callbacker_T<ConsoleCallbackData_s>& ConsoleExecCallbacks() {
    static Callbacker_T<ConsoleCallbackData_s> list;
    return list;
}

// The letters give the argument kinds in order: s for a string, n for a number.
// ConsoleBinaryWriter_c::Add puts the same letters into a record's id text, here "setf@sn", so a
// changed signature means writing binary scripts anew.
ConCmdSetF_c::ConCmdSetF_c() : ConsoleCommand_c("setf", "sn") {
    description_ = "SetF ~[variable] [number] // set float variable value";
}

void ConCmdSetF_c::Execute(const ConsoleArgs_c& args, bool&) {
    // Holds any finite float: the largest has 39 digits, a point and 6 decimals, 47 characters
    // with a sign.
    char value[64];
    std::snprintf(value, sizeof value, "%f", static_cast<double>(args.GetFloat(1)));
    if (ConsoleVariable_s* cell =
            CellToSet(args, "SetF ~[variablename] [float]", "SetF", value, CONSOLE_VAR_NUMBER, "not a number"))
        cell->SetFloat(args.GetFloat(1));
}

ConCmdSetS_c::ConCmdSetS_c() : ConsoleCommand_c("sets", "ss") {
    description_ = "SetS ~[variable] [string] // set string variable value";
}

void ConCmdSetS_c::Execute(const ConsoleArgs_c& args, bool&) {
    if (ConsoleVariable_s* cell = CellToSet(args, "SetS ~[variablename] [string]", "SetS", args.GetString(1),
                                            CONSOLE_VAR_STRING, "not a string"))
        cell->SetText(args.GetString(1));
}

ConsoleCommand_SetP::ConsoleCommand_SetP() : ConsoleCommand_c("setp", "ss") {
    description_ = "SetP ~[variable] [string] // set path variable value";
}

void ConsoleCommand_SetP::Execute(const ConsoleArgs_c& args, bool&) {
    ConsoleVariable_s* cell = CellToSet(args, "SetP ~[variablename] [string]", "SetS", args.GetString(1),
                                        CONSOLE_VAR_PATH, "not a path");
    if (cell == nullptr) return;
    char16_t wide[kConsolePathSize];
    zv::ansiToWide(args.GetString(1), wide, kConsolePathSize);
    zv::FilePath path;
    zv::normalizePath(path, wide, 13);
    cell->SetPath(path.c_str());
}

ConCmdExec_c::ConCmdExec_c() : ConsoleCommand_c("exec", "s") {
    description_ = "Exec [filename] // executes console commands from file";
}

void ConCmdExec_c::Execute(const ConsoleArgs_c& args, bool& result) {
    const char* file_name = args.GetString(0);
    // Each level keeps its buffers on the stack; a script that runs itself
    // would otherwise recurse until the stack is gone.
    if (g_exec_depth >= kConsoleMaxExecDepth) {
        ConsolePrint("Exec [%s], scripts nested too deep", file_name);
        result = false;
        return;
    }
    // Counts this level until Execute returns, by whichever path. The first run finds 0 and the
    // sixteenth finds 15, so both start; a seventeenth finds 16 and is refused above.
    struct Depth {
        Depth() { ++g_exec_depth; }
        ~Depth() { --g_exec_depth; }
    } depth;

    // False also means that the file is no binary script, which leads on to the text form.
    if (ConsoleBinaryParser_c::Exec(file_name)) return;
    ConsoleScriptFile_c file(file_name);
    if (!file.IsOpen()) {
        ConsolePrint("Exec [%s], can't open", file_name);
        result = false;
        return;
    }
    // The text is read in place, so `file` must stay open during the run. Failing lines are only
    // printed and leave `result` alone.
    ConsoleRunText(file.Data(), file.Size(), file_name, &ReportProgress);
}

ConCmdHelp_c::ConCmdHelp_c() : ConsoleCommand_c("help") { description_ = "Help // lists all console commands"; }

void ConCmdHelp_c::Execute(const ConsoleArgs_c&, bool&) {
    ConsoleForEachCommand(
        [](ConsoleCommand_c* command, void*) { ConsolePrint("%s\t- %s", command->GetName(), command->GetDescription()); },
        nullptr);
}

ConCmdList_c::ConCmdList_c() : ConsoleCommand_c("list") { description_ = "List // shows contents of all variables"; }

void ConCmdList_c::Execute(const ConsoleArgs_c&, bool&) {
    ConsoleForEachVariable(
        [](ConsoleVariable_s* cell, void*) {
            if (cell->GetKind() == CONSOLE_VAR_NUMBER) {
                ConsolePrint("%s = {%f}", cell->GetName(), static_cast<double>(cell->GetFloat()));
            } else if (cell->GetKind() == CONSOLE_VAR_STRING) {
                ConsolePrint("%s = {%s}", cell->GetName(), cell->GetText());
            } else {
                // What remains is a path, held as wide text, so it is converted for %s.
                char path[kConsolePathSize];
                zv::wideToAnsi(cell->GetPath(), path, sizeof path);
                ConsolePrint("%s = {%s}", cell->GetName(), path);
            }
        },
        nullptr);
}

ConCmdExit_c::ConCmdExit_c() : ConsoleCommand_c("exit") { description_ = "Exit // exits application"; }

void ConCmdExit_c::Execute(const ConsoleArgs_c&, bool&) {
    if (ConsoleQuitHook quit = ConsoleGetQuitHook())
        quit();
    else
        ConsolePrint("Exit: no application to quit");
}

ConCmdDebugMessage_c::ConCmdDebugMessage_c() : ConsoleCommand_c("debug_message", "s") {
    description_ = "debug message";
}

void ConCmdDebugMessage_c::Execute(const ConsoleArgs_c& args, bool&) {
    platform::MessageBoxA(nullptr, args.GetString(0), "Console debug message", platform::MB_OK);
}

// Registered as not static, the commands are deleted by the console when its tables are reset, so
// each must be a heap object of its own.
void ConsoleRegisterBuiltinCommands() {
    ConsoleCommand_c::Register(new ConCmdSetF_c, false);
    ConsoleCommand_c::Register(new ConCmdSetS_c, false);
    ConsoleCommand_c::Register(new ConsoleCommand_SetP, false);
    ConsoleCommand_c::Register(new ConCmdExec_c, false);
    ConsoleCommand_c::Register(new ConCmdHelp_c, false);
    ConsoleCommand_c::Register(new ConCmdList_c, false);
    ConsoleCommand_c::Register(new ConCmdExit_c, false);
    ConsoleCommand_c::Register(new ConCmdDebugMessage_c, false);
}
